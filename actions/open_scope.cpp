/*
 * Compiles the open-scope pattern with PCRE2 and tests targets against it. fromSettings chooses a
 * pattern from the plugin section, compile builds the compiled code, and matches and check run it
 * against each target. The compiled code is held through a shared_ptr, so copies of an OpenScope
 * share one compiled pattern, and the PCRE2 code is freed when the last copy goes.
 */
#include "actions/open_scope.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include <array>
#include <cstdlib>

namespace pensly::actions {

struct OpenScope::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

namespace {

// A negative length means no message could be written into the buffer, and the bare status number
// is reported instead.
std::string pcre2Message(int status) {
    std::array<PCRE2_UCHAR, 256> buffer{};
    int length = pcre2_get_error_message(status, buffer.data(), buffer.size());
    if (length < 0) return fmt::format("error {}", status);
    return std::string(reinterpret_cast<const char*>(buffer.data()),
                       static_cast<std::size_t>(length));
}

} // namespace

Result<OpenScope> OpenScope::compile(std::string pattern) {
    // UTF + UCP: \w and friends take their Unicode meaning. "$" means the end
    // of the text only, not also before a final line feed, and "." stops at
    // a line feed whatever the library's build default.
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    if (!context) return fail(fmt::format("invalid regex {}: out of memory", pattern));
    pcre2_set_newline(context, PCRE2_NEWLINE_LF);
    int status = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                      PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &status, &offset, context);
    // The context is needed only during compilation, so it is freed before the result is checked,
    // on the failure path as well as on success.
    pcre2_compile_context_free(context);
    if (!code)
        return fail(fmt::format("invalid regex {}: {} at offset {}", pattern, pcre2Message(status),
                                offset));
    auto owned = std::make_shared<Code>();
    owned->code = code;
    return OpenScope(std::move(pattern), std::move(owned));
}

OpenScope OpenScope::defaultScope() {
    auto scope = compile(std::string(kDefaultOpenPattern));
    if (!scope) std::abort(); // a fixed pattern of this program: cannot fail
    return std::move(*scope);
}

Result<OpenScope> OpenScope::fromSettings(const nlohmann::json& section) {
    if (section.is_null()) return defaultScope();
    if (!section.is_object()) return fail("invalid shell plugin settings: expected an object");
    auto it = section.find("open");
    if (it == section.end() || it->is_null()) return defaultScope();
    if (it->is_boolean()) {
        if (it->get<bool>()) return defaultScope();
        return compile(std::string(kNeverMatchingPattern));
    }
    if (it->is_string()) return compile("^" + it->get<std::string>() + "$");
    return fail("invalid shell plugin setting `open`: expected a boolean or a string");
}

bool OpenScope::matches(std::string_view target) const {
    // Match data is sized from the pattern and created for each call, so concurrent matches on a
    // shared scope never share buffers. If it cannot be allocated, the target is refused.
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
    if (!data) return false;
    // Invalid UTF-8 makes the match fail with an error: never a match.
    const char* subject = target.data() ? target.data() : "";
    int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject), target.size(), 0, 0,
                         data, nullptr);
    pcre2_match_data_free(data);
    // Any non-negative return code is a match. No-match and errors such as bad UTF-8 are both
    // negative.
    return rc >= 0;
}

Result<void> OpenScope::check(std::string_view target) const {
    if (matches(target)) return ok();
    return fail(fmt::format(
        "Scoped command argument at position 0 was found, but failed regex validation {}",
        pattern_));
}

} // namespace pensly::actions
