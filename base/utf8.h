#pragma once
// UTF-8 for the whole shell: decoding as the Encoding Standard does it (each
// maximal ill-formed subsequence stands for one U+FFFD), strict validation,
// and encoding of code points.
#include <optional>
#include <string>
#include <string_view>

namespace pensly::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Code points of `bytes`; ill-formed parts become U+FFFD.
std::u32string decode(std::string_view bytes);
// Code points of `bytes`, or nullopt when they are not well-formed UTF-8.
std::optional<std::u32string> decodeStrict(std::string_view bytes);
// True when `bytes` is well-formed UTF-8 (no surrogates, nothing overlong).
bool isValid(std::string_view bytes);
// `bytes` with ill-formed parts replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// Appends the UTF-8 form of a code point.
void append(std::string& out, char32_t c);
std::string encode(std::u32string_view codePoints);

} // namespace pensly::utf8
