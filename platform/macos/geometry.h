#pragma once
// Screen arithmetic of this backend, kept free of AppKit so that it is
// tested on every system. AppKit measures in points from the bottom-left
// corner of the main display, y growing upwards; the shell reports physical
// pixels from its top-left corner, y growing downwards.
#include "platform/types.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace pensly::platform::macos {

// Nearest integer, halves away from zero, clamped to 32 bits; not a number
// gives 0.
inline std::int32_t toPixel(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    if (rounded <= std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    if (rounded >= std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

inline std::uint32_t toPixelLength(double points, double scale) {
    const double value = std::round(points * scale);
    if (!(value > 0)) return 0; // also not a number
    if (value >= std::numeric_limits<std::uint32_t>::max())
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

// The top-left corner of a rectangle given by its left edge and its top
// edge (bottom edge plus height) in AppKit's coordinates.
inline PixelPosition topLeftPixels(double left, double top, double mainDisplayHeight,
                                   double scale) {
    return {toPixel(left * scale), toPixel((mainDisplayHeight - top) * scale)};
}

inline PixelSize sizePixels(double width, double height, double scale) {
    return {toPixelLength(width, scale), toPixelLength(height, scale)};
}

} // namespace pensly::platform::macos
