#include "app/bridge_key.h"

#include "base/entropy.h"
#include "base/z85.h"

#include <array>
#include <cstdint>

namespace pensly::app {

Result<std::string> makeBridgeKey() {
    std::array<std::uint8_t, 16> bytes{};
    if (auto drawn = fillRandom(bytes); !drawn) return std::unexpected(drawn.error());
    return z85::encode(bytes);
}

} // namespace pensly::app
