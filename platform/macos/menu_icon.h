#pragma once
// The size in points at which a menu item shows its icon: the image's own
// shape, scaled down to fit a 16-point square when it is larger (as the
// other desktops' menus do), never scaled up. Free of AppKit so that it is
// tested on every system.
#include <algorithm>
#include <cstdint>

namespace pensly::platform::macos {

inline constexpr double kMenuIconPoints = 16;

struct IconPoints {
    double width = 0;
    double height = 0;
    bool operator==(const IconPoints&) const = default;
};

inline IconPoints menuIconPoints(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return {};
    const double longer = std::max(width, height);
    const double scale = longer > kMenuIconPoints ? kMenuIconPoints / longer : 1.0;
    return {width * scale, height * scale};
}

} // namespace pensly::platform::macos
