/*
 * Encodes bytes as Z85 text. Each 4-byte group, read big-endian, becomes five alphabet characters,
 * most significant base-85 digit first, so output is five-fourths the input; any other length
 * fails.
 */
#include "base/z85.h"

namespace pensly::z85 {

Result<std::string> encode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 4 != 0) return fail("Z85 input length must be a multiple of 4");
    std::string out;
    out.reserve(bytes.size() / 4 * 5);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t value = (std::uint32_t{bytes[i]} << 24) |
                              (std::uint32_t{bytes[i + 1]} << 16) |
                              (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
        char group[5];
        for (int d = 4; d >= 0; --d) {
            group[d] = alphabet[value % 85];
            value /= 85;
        }
        out.append(group, 5);
    }
    return out;
}

} // namespace pensly::z85
