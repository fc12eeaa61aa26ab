/*
 * Implements the byte-wise helpers: case folding touches only A to Z, and the number parser keeps
 * a 64-bit total to catch overflow.
 */
#include "base/ascii.h"

namespace pensly::ascii {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = lower(c);
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string_view trim(std::string_view text, std::string_view chars) {
    auto first = text.find_first_not_of(chars);
    // A text made only of trim characters yields an empty view; '  ab ' gives first 2 and last 3,
    // so 'ab'.
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(chars);
    return text.substr(first, last - first + 1);
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    // The search restarts after the inserted text, so replacing 'a' with 'aa' in 'aa' ends with
    // 'aaaa' instead of looping.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::optional<std::uint32_t> parseU32Decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit: '4294967295' passes, '4294967296' fails; leading zeros are
        // accepted.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace pensly::ascii
