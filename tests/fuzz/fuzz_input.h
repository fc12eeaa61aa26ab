#pragma once
// Small helpers shared by the fuzz harnesses: slicing one fuzzer input into
// the several texts a parser takes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pensly::fuzz {

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Splits at each `separator`; the last part takes the rest, separators
// included, so that every byte of the input reaches some parser.
inline std::vector<std::string_view> split(std::string_view text, char separator,
                                           std::size_t parts) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < parts) {
        auto at = text.find(separator);
        if (at == std::string_view::npos) break;
        out.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    out.push_back(text);
    while (out.size() < parts)
        out.emplace_back();
    return out;
}

} // namespace pensly::fuzz
