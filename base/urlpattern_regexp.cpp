// Compiles a PCRE2 expression once and matches it against inputs. compile turns the named groups
// from the translation into PCRE2 group numbers and keeps them with the code in a shared Compiled
// block that nothing modifies afterwards. match makes new match data and a new context on each
// call, applies the step limit, and installs the empty-iteration callout only when there are
// wrapper groups. The reported groups come back in the order of the names given to compile, copied
// out of the input by offset. The 8-bit width has to be defined before pcre2.h is included so that
// UTF-8 text goes to PCRE2 as bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "base/urlpattern_regexp.h"

#include <pcre2.h>

#include <array>

namespace pensly::urlpattern::detail {

namespace {

// The buffer starts zeroed and PCRE2 writes a terminated message into it, cut short if it is
// longer than 256 units, so the string constructor stops at the terminator.
std::string errorMessage(int code) {
    std::array<PCRE2_UCHAR, 256> buffer{};
    pcre2_get_error_message(code, buffer.data(), buffer.size());
    return std::string(reinterpret_cast<const char*>(buffer.data()));
}

// Callout n refuses the current path when the group wrapped around one
// iteration of a quantified atom matched the empty string (see
// base/urlpattern_regexp_translation.cpp).
int refuseEmptyIteration(pcre2_callout_block* block, void* data) {
    // `data` is the wrapperGroups vector that match hands to pcre2_set_callout, so entry n holds
    // the PCRE2 number of group "wn".
    const auto& wrappers = *static_cast<const std::vector<std::uint32_t>*>(data);
    // A callout number with no entry lets matching go on, and so does a group at or above
    // capture_top, which has not been set.
    if (block->callout_number >= wrappers.size()) return 0;
    std::uint32_t group = wrappers[block->callout_number];
    if (group >= block->capture_top) return 0;
    PCRE2_SIZE start = block->offset_vector[2 * group];
    // The callout sits just after its wrapper group closes, so the group's offsets describe the
    // iteration that just ended. For example, if it spans 5..5 the iteration was empty and
    // returning 1 makes PCRE2 fail here and backtrack.
    return start != PCRE2_UNSET && start == block->offset_vector[2 * group + 1] ? 1 : 0;
}

} // namespace

// Holds the compiled code together with both number tables; RegExp keeps it through a shared_ptr
// to const, so copies of a RegExp share a single compilation.
struct RegExp::Compiled {
    ~Compiled() { pcre2_code_free(code); }
    pcre2_code* code = nullptr;
    std::vector<std::uint32_t> groupNumbers;  // PCRE2 group of each reported group
    std::vector<std::uint32_t> wrapperGroups; // PCRE2 group of each empty-iteration check
};

Result<RegExp> RegExp::compile(std::string_view pcre2Source, bool ignoreCase,
                               const std::vector<std::string>& groups, std::uint32_t wrappers) {
    // MATCH_UNSET_BACKREF lets a reference to a group that never matched match the empty string,
    // as in ECMAScript.
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY |
                          PCRE2_NEVER_BACKSLASH_C;
    if (ignoreCase) flags |= PCRE2_CASELESS;
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pcre2Source.data()),
                                     pcre2Source.size(), flags, &errorCode, &errorOffset, nullptr);
    if (!code) return fail("invalid regular expression: " + errorMessage(errorCode));
    auto compiled = std::make_shared<Compiled>();
    compiled->code = code;
    // Each name must resolve to a group of its own: any negative PCRE2 result, such as a missing
    // name, becomes an error.
    auto numberOf = [&](const std::string& name) -> Result<std::uint32_t> {
        int n = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
        if (n <= 0) return fail("invalid regular expression: lost group " + name);
        return static_cast<std::uint32_t>(n);
    };
    for (const std::string& name : groups) {
        PENSLY_TRY_ASSIGN(auto n, numberOf(name));
        compiled->groupNumbers.push_back(n);
    }
    // Wrapper w is looked up by its name "w<w>", so index w of wrapperGroups is the callout number
    // (?Cw) that checks it.
    for (std::uint32_t w = 0; w < wrappers; ++w) {
        PENSLY_TRY_ASSIGN(auto n, numberOf("w" + std::to_string(w)));
        compiled->wrapperGroups.push_back(n);
    }
    RegExp out;
    out.compiled_ = std::move(compiled);
    return out;
}

// The Compiled block is only read; everything that changes during a match lives in this call's own
// match data and context.
Result<std::optional<RegExp::Groups>> RegExp::match(std::string_view input) const {
    if (!compiled_) return fail("URL pattern matching failed: no expression");
    const Compiled& c = *compiled_;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(c.code, nullptr), &pcre2_match_data_free);
    if (!data) return fail("out of memory");
    std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context(
        pcre2_match_context_create(nullptr), &pcre2_match_context_free);
    if (!context) return fail("out of memory");
    // A pattern with many wildcards can backtrack for minutes on a URL that
    // does not match; a real pattern and URL need a few thousand steps.
    pcre2_set_match_limit(context.get(), kMatchStepLimit);
    if (!c.wrapperGroups.empty())
        pcre2_set_callout(context.get(), refuseEmptyIteration,
                          const_cast<std::vector<std::uint32_t>*>(&c.wrapperGroups));
    int rc = pcre2_match(c.code, reinterpret_cast<PCRE2_SPTR>(input.data()), input.size(), 0, 0,
                         data.get(), context.get());
    // A failed match is an empty optional rather than an error, whereas hitting the match limit or
    // any other negative code is an error.
    if (rc == PCRE2_ERROR_NOMATCH) return std::optional<Groups>{};
    if (rc < 0) return fail("URL pattern matching failed: " + errorMessage(rc));
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    const auto pairs = pcre2_get_ovector_count(data.get());
    Groups groups;
    for (std::uint32_t number : c.groupNumbers) {
        // A group that took no part in the match, or one beyond the ovector, gives nullopt, so
        // Groups always has one entry per name passed to compile.
        if (number >= pairs || ovector[2 * number] == PCRE2_UNSET) {
            groups.emplace_back(std::nullopt);
            continue;
        }
        groups.emplace_back(std::string(
            input.substr(ovector[2 * number], ovector[2 * number + 1] - ovector[2 * number])));
    }
    return std::optional<Groups>(std::move(groups));
}

} // namespace pensly::urlpattern::detail
