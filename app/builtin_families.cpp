#include "app/builtin_families.h"

#include "app/app_shell.h"
#include "commands/app_family.h"
#include "commands/event_family.h"
#include "commands/image_family.h"
#include "commands/menu_family.h"
#include "commands/path_family.h"
#include "commands/resources_family.h"
#include "commands/window_family.h"

namespace pensly::app {

namespace {

// The window, webview and app families.
void registerWindowFamilies(AppShell& app) {
    commands::WindowTopology topology{[&app] { return app.windowLabels(); },
                                      [&app] {
                                          std::vector<commands::WebviewEntry> entries;
                                          for (auto& label : app.webviewLabels())
                                              if (auto window = app.windowOfWebview(label))
                                                  entries.push_back({*window, label});
                                          return entries;
                                      }};
    app.registerFamily(commands::windowFamily(topology));
    app.registerFamily(commands::webviewFamily(topology));
    const auto& config = app.context().config;
    const auto& package = app.context().packageFacts;
    app.registerFamily(commands::appFamily({config.productName.value_or(package.name),
                                            config.version.value_or(package.version),
                                            config.identifier, app.backend().engineVersion()}));
}

// Page-built menus: their activations come through the application's menu
// handlers like those of the native menu; the native menu itself can be
// handed to a page and installed again.
void registerMenuFamily(AppShell& app) {
    const auto& config = app.context().config;
    commands::MenuShell shell{
        [&app] { return app.appMenu(); },
        [&app](std::shared_ptr<platform::MenuBarModel> menu) { app.setAppMenu(std::move(menu)); },
        [&app](const std::string& id) { app.menuActivated(id); },
        config.productName.value_or(app.context().packageFacts.name)};
    auto menus = commands::MenuFamily::create(app, app.resources(), std::move(shell));
    app.registerFamily(menus->family());
    app.onMenuEvent([menus](const std::string& id) { menus->activated(id); });
    app.onCleanup([menus] { menus->clear(); });
}

} // namespace

void registerBuiltInFamilies(AppShell& app) {
    app.registerFamily(commands::pathFamily(app.context().config.identifier));
    app.registerFamily(commands::eventFamily(app.events()));
    registerWindowFamilies(app);
    app.registerFamily(commands::resourcesFamily(app.resources()));
    app.registerFamily(commands::imageFamily(app.resources()));
    registerMenuFamily(app);
    // Objects that pages created are released at exit: the application's,
    // then each window's, then each webview's.
    app.onCleanup([&app] { app.resources().clearAll(); });
}

} // namespace pensly::app
