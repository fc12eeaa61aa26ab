/*
 * Converts a GDK monitor's logical geometry and work area into physical pixels by its integer
 * scale, and also keeps the logical geometry.
 */
#include "platform/gtk/monitor.h"

#include <cmath>

namespace pensly::platform::gtk {

namespace {

// Rounds to nearest; with GDK's integer scales the product is already whole, so x = -1920 at scale
// 2 gives -3840.
std::int32_t toPhysical(double logical, int scale) {
    return static_cast<std::int32_t>(std::lround(logical * scale));
}

} // namespace

Monitor describeMonitor(GdkMonitor* monitor) {
    Monitor m;
    int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry{}, work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    // The model may be null, which leaves the name empty.
    if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
    m.scaleFactor = scale;
    m.position = {toPhysical(geometry.x, scale), toPhysical(geometry.y, scale)};
    m.size = {static_cast<std::uint32_t>(geometry.width * scale),
              static_cast<std::uint32_t>(geometry.height * scale)};
    m.workAreaPosition = {toPhysical(work.x, scale), toPhysical(work.y, scale)};
    m.workAreaSize = {static_cast<std::uint32_t>(work.width * scale),
                      static_cast<std::uint32_t>(work.height * scale)};
    // The logical geometry is stored unscaled, next to the physical one.
    m.logicalX = geometry.x;
    m.logicalY = geometry.y;
    m.logicalWidth = geometry.width;
    m.logicalHeight = geometry.height;
    return m;
}

} // namespace pensly::platform::gtk
