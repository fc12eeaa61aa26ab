/*
 * Compares bytes up to the longer length, padding the shorter side with zeros and OR-ing
 * differences without an early exit; a length mismatch sets the flag first, so padding never makes
 * unequal lengths match.
 */
#include "base/secret.h"

#include <cstddef>

namespace pensly {

bool constantTimeEquals(std::string_view a, std::string_view b) {
    std::size_t n = a.size() > b.size() ? a.size() : b.size();
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

} // namespace pensly
