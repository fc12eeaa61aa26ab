#pragma once
// Which targets "plugin:shell|open" may hand to the system opener: a regular
// expression with Unicode word classes, fixed when the shell plugin is set up.
#include "base/result.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace pensly::actions {

// Links to the web, mail and telephony: a scheme, a word character and at
// least one more character. Anchored at the start only.
inline constexpr std::string_view kDefaultOpenPattern =
    R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
// Named in the refusal when opening is switched off; matches no text.
inline constexpr std::string_view kNeverMatchingPattern = "(?!)";

class OpenScope {
public:
    // From the shell plugin's settings section (null when absent): its "open"
    // member absent, null or true gives the default pattern, false the
    // never-matching one, a text T the whole-text pattern "^T$".
    static Result<OpenScope> fromSettings(const nlohmann::json& section);
    // Compiles `pattern` as given; the error is "invalid regex <pattern>: <why>".
    static Result<OpenScope> compile(std::string pattern);
    static OpenScope defaultScope();

    const std::string& pattern() const { return pattern_; }
    bool matches(std::string_view target) const;
    // The refusal text when `target` does not match.
    Result<void> check(std::string_view target) const;

private:
    struct Code;
    OpenScope(std::string pattern, std::shared_ptr<const Code> code)
        : pattern_(std::move(pattern)), code_(std::move(code)) {}

    std::string pattern_;
    std::shared_ptr<const Code> code_; // compiled once, read-only afterwards
};

} // namespace pensly::actions
