#pragma once
// A GDK monitor described in the platform's terms: physical pixels, with the
// logical origin kept for placing windows.
#include "platform/platform.h"

#include <gtk/gtk.h>

namespace pensly::platform::gtk {

Monitor describeMonitor(GdkMonitor* monitor);

} // namespace pensly::platform::gtk
