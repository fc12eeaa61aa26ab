#pragma once
// Base64 with the standard alphabet ("+", "/"), padding required and unused
// trailing bits required to be zero. Errors, checked in this order:
//  1. "Invalid symbol {byte}, offset {pos}." for the first byte outside the
//     alphabet. "=" counts as padding only in the run at the very end of the
//     input; an "=" followed by anything else is an invalid symbol.
//  2. "Invalid input length: {len}" when the length is 1 more than a multiple
//     of 4: no encoding, padded or not, has such a length.
//  3. "Invalid padding" when the padding is missing (length 2 or 3 more than a
//     multiple of 4) or wrong (a final group with three or four "=", or "="
//     after a complete group).
//  4. "Invalid last symbol {byte}, offset {pos}." when the last data symbol
//     carries non-zero bits that the decoded bytes do not use.
#include "base/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pensly::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

Result<std::vector<std::uint8_t>> decode(std::string_view text);

// The decoded bytes as a std::string (same rules).
Result<std::string> decodeToString(std::string_view text);

} // namespace pensly::base64
