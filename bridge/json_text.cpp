/*
 * Defensive JSON and text helpers for the bridge: a bracket-depth pre-scan that runs before
 * nlohmann parses page input, non-throwing serialisation, names for unexpected values, lossy UTF-8
 * repair, and small checks for secrets, header text, tokens, header lookup and decimal numbers.
 * parseJson runs the depth check first and turns reader exceptions into shortened Error texts.
 */
#include "bridge/json_text.h"

#include <fmt/format.h>

#include <cstring>

namespace pensly::bridge {

namespace {

// Depth of the deepest array/object, counted without parsing, so a hostile
// payload is refused before the reader builds anything.
std::size_t nestingDepth(std::string_view text) {
    // Brackets inside strings are skipped, so the text ["[[["] has depth 1; a closer with no open
    // bracket is ignored rather than taking depth below zero.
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
    return deepest;
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; the
// rest already names the line, the column and what went wrong.
std::string readerMessage(const char* what) {
    std::string_view text(what);
    // Strips everything up to and including the first "] ", so the bracketed exception id and its
    // trailing space are removed and only the reader's description remains.
    if (!text.empty() && text.front() == '[') {
        auto close = text.find("] ");
        if (close != std::string_view::npos) text.remove_prefix(close + 2);
    }
    // The "last read" part echoes page input; keep the message short.
    constexpr std::size_t kMax = 240;
    // A cut at 240 bytes may split a multi-byte character; utf8Lossy turns that broken tail into
    // U+FFFD.
    if (text.size() > kMax) return utf8Lossy(text.substr(0, kMax)) + "...";
    return utf8Lossy(text);
}

} // namespace

Result<void> checkJsonDepth(std::string_view text) {
    if (nestingDepth(text) > kMaxJsonDepth) return fail("recursion limit exceeded");
    return ok();
}

Result<nlohmann::json> parseJson(std::string_view text) {
    if (auto depth = checkJsonDepth(text); !depth) return std::unexpected(depth.error());
    try {
        return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        return fail(readerMessage(e.what()));
    }
}

std::string dumpJson(const nlohmann::json& value) {
    // Indent -1 gives compact output, and the replace handler writes U+FFFD for invalid UTF-8
    // instead of throwing.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dumpJsonAscii(const nlohmann::json& value) {
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string describeUnexpected(const nlohmann::json& value) {
    using T = nlohmann::json::value_t;
    switch (value.type()) {
    case T::null:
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

std::string utf8Lossy(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    std::size_t n = in.size(), i = 0;
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // need counts continuation bytes; lo and hi bound only the first continuation, which
        // excludes overlong forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            need = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF can never start a sequence and each become one
            // replacement.
            out += kReplacement;
            ++i;
            continue;
        }
        // Accept continuation bytes one by one; the first one out of range
        // ends the maximal subpart, which becomes one replacement character.
        std::size_t j = 1;
        bool good = true;
        for (; j <= need; ++j) {
            // Input ending inside a sequence also ends the subpart: for "\xE2\x82" at the end, j
            // reaches 2 and both bytes become one U+FFFD.
            if (i + j >= n) {
                good = false;
                break;
            }
            unsigned char d = s[i + j];
            unsigned char low = j == 1 ? lo : 0x80, high = j == 1 ? hi : 0xBF;
            if (d < low || d > high) {
                good = false;
                break;
            }
        }
        if (good) {
            out.append(in.substr(i, need + 1));
            i += need + 1;
        } else {
            out += kReplacement;
            // Advancing by j consumes the lead and the accepted continuations but not the
            // offending byte, which is decoded afresh: "\xE0\x80" gives j = 1 and one U+FFFD, then
            // the lone 0x80 gives a second.
            i += j;
        }
    }
    return out;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    std::size_t n = a.size() > b.size() ? a.size() : b.size();
    // A length mismatch is recorded up front and the shorter input is padded with zeros, so the
    // loop always runs to the longer length and never stops early.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

bool isHeaderText(std::string_view value) {
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        // Tab is the only control character accepted; DEL and every byte above 0x7E are rejected.
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

bool isToken(std::string_view value) {
    if (value.empty()) return false;
    for (char c : value) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // strchr matches the terminating NUL when c is '\0', so the next check is what rejects an
        // embedded NUL.
        if (!alnum && !std::strchr("!#$%&'*+-.^_`|~", c)) return false;
        if (c == '\0') return false;
    }
    return true;
}

const std::string* findHeader(const platform::Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        // Lengths must match before the byte-wise ASCII-lowercased comparison; the first matching
        // entry in iteration order wins.
        if (key.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < key.size() && same; ++i) {
            auto lower = [](char c) {
                return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
            };
            same = lower(key[i]) == lower(name[i]);
        }
        if (same) return &value;
    }
    return nullptr;
}

std::optional<std::uint32_t> parseU32Decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the running value stays at most 0xFFFFFFFF * 10 + 9 and
        // cannot overflow 64 bits; "4294967296" is refused, while leading zeros are accepted.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace pensly::bridge
