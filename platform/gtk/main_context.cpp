/*
 * Runs a task on the default main context by handing a heap copy of it to GLib.
 */
#include "platform/gtk/main_context.h"

#include <glib.h>

#include <utility>

namespace pensly::platform::gtk {

void postToMain(std::function<void()> task) {
    // A null context means the default one; the task runs once (G_SOURCE_REMOVE), and the destroy
    // notify deletes the copy whether or not it ran.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

} // namespace pensly::platform::gtk
