/*
 * Scans /dev/dri once per process for a renderD* node this process can read and write, and caches
 * the answer in a function-local static.
 */
#include "platform/gtk/gpu.h"

#include "platform/gtk/gobject_ptr.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

namespace pensly::platform::gtk {

bool haveRenderNode() {
    static const bool found = [] {
        const GLibPtr<GDir, g_dir_close> dir(g_dir_open("/dev/dri", 0, nullptr));
        if (!dir) return false;
        bool any = false;
        while (const char* name = g_dir_read_name(dir.get())) {
            if (!g_str_has_prefix(name, "renderD")) continue;
            const GCharPtr path(g_build_filename("/dev/dri", name, nullptr));
            // Holds the result for the latest node tried; the loop stops at the first accessible
            // one.
            any = g_access(path.get(), R_OK | W_OK) == 0;
            if (any) break;
        }
        return any;
    }();
    return found;
}

} // namespace pensly::platform::gtk
