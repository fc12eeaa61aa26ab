#pragma once
// ASCII-only text helpers: protocol names (schemes, header names, media
// types) compare and fold case in ASCII, never by locale.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pensly::ascii {

constexpr char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string lower(std::string_view text);

// ASCII character classes; no other code point belongs to them.
constexpr bool isDigit(char32_t c) {
    return c >= '0' && c <= '9';
}
constexpr bool isAlpha(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool isAlnum(char32_t c) {
    return isAlpha(c) || isDigit(c);
}
constexpr bool isHexDigit(char32_t c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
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
