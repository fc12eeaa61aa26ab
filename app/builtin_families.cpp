#include "app/builtin_families.h"

#include "app/app_shell.h"
#include "commands/app_family.h"
#include "commands/event_family.h"
#include "commands/resources_family.h"
#include "commands/window_family.h"

namespace pensly::app {

namespace {

// The window, webview and app families, with the window family's drag-region
// script.
void registerWindowFamilies(AppShell& app) {
    commands::WindowTopology topology{[&app] { return app.windowLabels(); },
                                      [&app] {
                                          std::vector<commands::WebviewEntry> entries;
                                          for (auto& label : app.webviewLabels())
                                              if (auto window = app.windowOfWebview(label))
                                                  entries.push_back({*window, label});
                                          return entries;
                                      }};
    app.registerFamily("window", commands::windowFamily(topology));
    app.addFamilyScript(std::string(commands::dragRegionScript()));
    app.registerFamily("webview", commands::webviewFamily(topology));
    const auto& config = app.context().config;
    const auto& package = app.context().packageFacts;
    app.registerFamily("app",
                       commands::appFamily({config.productName.value_or(package.name),
                                            config.version.value_or(package.version),
                                            config.identifier, app.backend().engineVersion()}));
}

} // namespace

void registerBuiltInFamilies(AppShell& app) {
    app.registerFamily("event", commands::eventFamily(app.events()));
    registerWindowFamilies(app);
    app.registerFamily("resources", commands::resourcesFamily(app.resources()));
    // Objects that pages created are released at exit: the application's,
    // then each window's, then each webview's.
    app.onCleanup([&app] { app.resources().clearAll(); });
}

} // namespace pensly::app
