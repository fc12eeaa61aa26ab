#include "app/builtin_families.h"

#include "app/app_shell.h"
#include "commands/event_family.h"
#include "commands/resources_family.h"

namespace pensly::app {

void registerBuiltInFamilies(AppShell& app) {
    app.registerFamily("event", commands::eventFamily(app.events()));
    app.registerFamily("resources", commands::resourcesFamily(app.resources()));
    // Objects that pages created are released at exit: the application's,
    // then each window's, then each webview's.
    app.onCleanup([&app] { app.resources().clearAll(); });
}

} // namespace pensly::app
