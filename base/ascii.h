#pragma once
// ASCII-only text helpers: protocol names (schemes, header names, media
// types) compare and fold case in ASCII, never by locale.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace pensly::ascii {

constexpr char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string lower(std::string_view text);

// A code unit or code point as a number: a char is read as a byte, so a
// negative char (a UTF-8 continuation byte) never looks like ASCII.
template <typename C> constexpr char32_t codePoint(C c) {
    if constexpr (std::is_same_v<C, char>)
        return static_cast<unsigned char>(c);
    else
        return static_cast<char32_t>(c);
}

// ASCII character classes; no other code point belongs to them.
template <typename C> constexpr bool isDigit(C c) {
    const char32_t u = codePoint(c);
    return u >= '0' && u <= '9';
}
template <typename C> constexpr bool isAlpha(C c) {
    const char32_t u = codePoint(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}
template <typename C> constexpr bool isAlnum(C c) {
    return isAlpha(c) || isDigit(c);
}
template <typename C> constexpr bool isHexDigit(C c) {
    const char32_t u = codePoint(c);
    return isDigit(u) || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}
// The value of a hex digit (isHexDigit holds).
template <typename C> constexpr int hexValue(C c) {
    const char32_t u = codePoint(c);
    if (isDigit(u)) return static_cast<int>(u - '0');
    if (u >= 'a' && u <= 'f') return static_cast<int>(u - 'a' + 10);
    return static_cast<int>(u - 'A' + 10);
}
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// HTTP's optional whitespace: spaces and tabs.
inline constexpr std::string_view kOws = " \t";
// Spaces, tabs and line breaks.
inline constexpr std::string_view kSpace = " \t\r\n";
// `text` without leading and trailing characters from `chars`.
std::string_view trim(std::string_view text, std::string_view chars = kSpace);

// Replaces every occurrence of `from` (not empty), left to right; inserted
// text is never searched again.
void replaceAll(std::string& text, std::string_view from, std::string_view to);

// A decimal unsigned 32-bit number made only of ASCII digits (no sign, no
// spaces).
std::optional<std::uint32_t> parseU32Decimal(std::string_view text);

} // namespace pensly::ascii
