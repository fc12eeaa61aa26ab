#pragma once
// The operating system's cryptographic random source.
#include "base/result.h"

#include <cstdint>
#include <span>

namespace pensly {

// Fills `out` (at most 256 bytes) in one call; the error names the system error.
Result<void> fillRandom(std::span<std::uint8_t> out);

} // namespace pensly
