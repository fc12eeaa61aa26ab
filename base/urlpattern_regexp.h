#pragma once
// A compiled URL pattern expression: the one place that calls PCRE2.
//
// The expression is the PCRE2 translation of a component's ECMAScript
// expression (see detail::translateRegExp in base/urlpattern.h): its groups
// are found by the names the translation gave them, and its empty-iteration
// checks run as callouts.
#include "base/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pensly::urlpattern::detail {

class RegExp {
public:
    // The value of each reported group, or nullopt for a group that took no
    // part in the match.
    using Groups = std::vector<std::optional<std::string>>;

    RegExp() = default;

    // `groups` names the groups a match reports, in order; `wrappers` is the
    // number of empty-iteration checks ("w0", "w1", ...).
    static Result<RegExp> compile(std::string_view pcre2Source, bool ignoreCase,
                                  const std::vector<std::string>& groups, std::uint32_t wrappers);

    // RegExpBuiltinExec: the values of the groups, or nullopt when `input`
    // does not match. A match that takes too many steps is an error.
    Result<std::optional<Groups>> match(std::string_view input) const;

private:
    struct Compiled;
    std::shared_ptr<const Compiled> compiled_;
};

// The most backtracking steps one match may take.
inline constexpr std::uint32_t kMatchStepLimit = 1'000'000;

} // namespace pensly::urlpattern::detail
