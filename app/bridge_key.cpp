/*
 * Fills 16 bytes from the entropy source and returns them Z85-encoded; a failed fill propagates.
 */
#include "app/bridge_key.h"

#include "base/entropy.h"
#include "base/z85.h"

#include <array>
#include <cstdint>

namespace pensly::app {

Result<std::string> makeBridgeKey() {
    std::array<std::uint8_t, 16> bytes{};
    PENSLY_TRY(fillRandom(bytes));
    return z85::encode(bytes);
}

} // namespace pensly::app
