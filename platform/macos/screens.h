#pragma once
// Displays and points on them, in the shell's pixel terms.
#include "platform/macos/webkit_imports.h"
#include "platform/types.h"

namespace pensly::platform::macos {

// The height of the main display (the one with the menu bar), in points:
// the flip between AppKit's and the shell's vertical axes.
double mainDisplayHeight();
Monitor describeScreen(NSScreen* screen);
// The scale of the display that holds a point given in AppKit's screen
// coordinates (the main display's when none does).
double scaleAt(NSPoint point);
// A point in AppKit's screen coordinates as a pointer position.
PointerPosition pointerPixels(NSPoint point);

} // namespace pensly::platform::macos
