#pragma once
// Z85, the ZeroMQ base-85 text encoding of binary data in 4-byte groups.
#include "base/result.h"

#include <cstdint>
#include <span>
#include <string>

namespace pensly::z85 {

inline constexpr std::string_view alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// The input length must be a multiple of 4.
Result<std::string> encode(std::span<const std::uint8_t> bytes);

} // namespace pensly::z85
