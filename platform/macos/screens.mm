#include "platform/macos/screens.h"

#include "platform/macos/geometry.h"
#include "platform/macos/strings.h"

namespace pensly::platform::macos {

double mainDisplayHeight() {
    NSScreen* main = [NSScreen screens].firstObject;
    return main ? main.frame.size.height : 0;
}

Monitor describeScreen(NSScreen* screen) {
    Monitor m;
    const double scale = screen.backingScaleFactor > 0 ? screen.backingScaleFactor : 1.0;
    const double height = mainDisplayHeight();
    const NSRect frame = screen.frame;
    const NSRect work = screen.visibleFrame;
    NSString* name = screen.localizedName;
    if (name.length > 0) m.name = toString(name);
    m.scaleFactor = scale;
    m.position = topLeftPixels(NSMinX(frame), NSMaxY(frame), height, scale);
    m.size = sizePixels(frame.size.width, frame.size.height, scale);
    m.workAreaPosition = topLeftPixels(NSMinX(work), NSMaxY(work), height, scale);
    m.workAreaSize = sizePixels(work.size.width, work.size.height, scale);
    // Global display coordinates: points, origin at the main display's
    // top-left corner.
    m.logicalX = NSMinX(frame);
    m.logicalY = height - NSMaxY(frame);
    m.logicalWidth = frame.size.width;
    m.logicalHeight = frame.size.height;
    return m;
}

double scaleAt(NSPoint point) {
    for (NSScreen* screen in [NSScreen screens])
        if (NSPointInRect(point, screen.frame)) return screen.backingScaleFactor;
    NSScreen* main = [NSScreen screens].firstObject;
    return main ? main.backingScaleFactor : 1.0;
}

PointerPosition pointerPixels(NSPoint point) {
    const double scale = scaleAt(point);
    return {point.x * scale, (mainDisplayHeight() - point.y) * scale};
}

} // namespace pensly::platform::macos
