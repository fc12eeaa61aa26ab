/*
 * Wraps nlohmann::json so that outside text is depth-checked before it is parsed, reader
 * exceptions become Error values with a trimmed message, and serialising replaces invalid UTF-8
 * instead of throwing. describeJson and invalidTypeText build the wording used for values of the
 * wrong type.
 */
#include "base/json_text.h"

#include "base/utf8.h"

#include <fmt/format.h>

namespace pensly {
namespace {

// Depth of the deepest array/object, counted without parsing, so a hostile
// payload is refused before the reader builds anything.
std::size_t nestingDepth(std::string_view text) {
    // A quote switches to a string state where brackets are ignored and a backslash skips the next
    // character, so for ["[[["] the deepest level is 1.
    std::size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
        } else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    // Closers never take the count below zero, and balance is not checked: "[[[" yields 3 and is
    // left for the parser to reject.
    return deepest;
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; the
// rest already names the line, the column and what went wrong.
std::string readerMessage(const char* what) {
    std::string_view text(what);
    // Drops everything up to the first "] ", the bracketed id; a message without that pair is kept
    // whole.
    if (!text.empty() && text.front() == '[') {
        auto close = text.find("] ");
        if (close != std::string_view::npos) text.remove_prefix(close + 2);
    }
    // The "last read" part echoes page input; keep the message short.
    constexpr std::size_t kMax = 240;
    if (text.size() > kMax) return utf8::lossy(text.substr(0, kMax)) + "...";
    return utf8::lossy(text);
}

} // namespace

Result<void> checkJsonDepth(std::string_view text) {
    // Depth 512 passes and 513 fails; only brackets are counted, so even text that is not JSON is
    // refused when nested too deep.
    if (nestingDepth(text) > kMaxJsonDepth) return fail("recursion limit exceeded");
    return ok();
}

Result<nlohmann::json> parseJson(std::string_view text) {
    PENSLY_TRY(checkJsonDepth(text));
    try {
        // Reached only after the depth check, so the parser never builds a value deeper than
        // kMaxJsonDepth; only nlohmann::json::exception is caught.
        return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        return fail(readerMessage(e.what()));
    }
}

std::string dumpJson(const nlohmann::json& value) {
    // Indent -1 gives compact output, false leaves non-ASCII characters unescaped, and replace
    // turns invalid UTF-8 into U+FFFD instead of throwing.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dumpOrderedJson(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string dumpJsonAscii(const nlohmann::json& value) {
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string invalidTypeText(const nlohmann::json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describeJson(value), expected);
}

std::string describeJson(const nlohmann::json& value) {
    using T = nlohmann::json::value_t;
    switch (value.type()) {
    case T::null:
    // A discarded value is named like null.
    case T::discarded:
        return "null";
    case T::boolean:
        return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case T::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case T::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case T::number_float:
        return fmt::format("floating point `{}`", dumpJson(value));
    case T::string:
        return fmt::format("string {}", dumpJson(value));
    case T::binary:
        return "byte array";
    case T::array:
        return "sequence";
    case T::object:
        return "map";
    }
    return "value";
}

} // namespace pensly
