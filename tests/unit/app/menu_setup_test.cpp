// The product's menu names the application as the desktop shows it.
#include "app/app_shell.h"
#include "app/launch_context.h"
#include "app/menu_setup.h"
#include "platform/headless/headless.h"
#include "tests/unit/app/shell_builder.h"

#include <gtest/gtest.h>

namespace pensly::app {
namespace {

// Builds a shell on a headless backend with the given display name, runs the real menu setup in
// the setup hook and returns the labels of the first menu, skipping unlabelled items; an empty
// vector means no menu was set.
std::vector<std::string> applicationMenuLabels(std::optional<std::string> displayName) {
    auto owned = std::make_unique<platform::headless::HeadlessBackend>();
    auto* backend = owned.get();
    backend->displayName = std::move(displayName);
    auto builder = shellBuilder();
    builder.setupHook = [](AppShell& app) -> Result<void> {
        auto hooked = menuSetupHook(app);
        // Queued rather than called directly, so run() starts and then returns 0 once the hook has
        // finished.
        app.runOnMainThread([&app] { app.exit(0); });
        // Returns the menu hook's own result, so a failing menu setup surfaces as a failing setup
        // hook.
        return hooked;
    };
    auto app =
        AppShell::build(std::move(builder), buildLaunchContext().value(), std::move(owned)).value();
    EXPECT_EQ(app->run(), 0);
    std::vector<std::string> labels;
    if (!backend->appMenu || backend->appMenu->menus.empty()) return labels;
    for (const auto& item : backend->appMenu->menus[0].children)
        if (!item.label.empty()) labels.push_back(item.label);
    return labels;
}

TEST(MenuSetup, HideAndAboutFollowTheNameTheDesktopShows) {
    // Quit keeps the product's name, while About and Hide follow the name the desktop shows.
    EXPECT_EQ(applicationMenuLabels("Pensly Beta"),
              (std::vector<std::string>{"About Pensly Beta", "Services", "Hide Pensly Beta",
                                        "Hide Others", "Show All", "Quit Pensly"}));
    // Without one, the product's own name.
    EXPECT_EQ(applicationMenuLabels(std::nullopt),
              (std::vector<std::string>{"About Pensly", "Services", "Hide Pensly", "Hide Others",
                                        "Show All", "Quit Pensly"}));
}

} // namespace
} // namespace pensly::app
