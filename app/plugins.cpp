#include "app/plugins.h"

#include "app/app_shell.h"

#include "actions/process_family.h"
#include "actions/relaunch.h"
#include "actions/shell_family.h"
#include "commands/app_family.h"
#include "update/updater_family.h"
#include "update/updater_settings.h"

#include <memory>

namespace pensly::app {

Plugin shellPlugin() {
    Plugin plugin;
    // The scope is fixed by setup, before any page loads, and only read after.
    auto state = std::make_shared<actions::ShellState>();
    plugin.setup = [state](AppShell&, const nlohmann::json& section) -> Result<void> {
        PENSLY_TRY_ASSIGN(state->scope, actions::OpenScope::fromSettings(section));
        return ok();
    };
    plugin.family = actions::shellFamily(state);
    return plugin;
}

Plugin processPlugin() {
    Plugin plugin;
    plugin.family = actions::processFamily();
    // The executable's path is fixed now, while the working folder a
    // relative start path depends on still exists: an update replaces the
    // application folder (and with it a working folder inside it) before a
    // relaunch looks the path up.
    plugin.setup = [](AppShell&, const nlohmann::json&) -> Result<void> {
        (void)actions::canonicalExecutablePath();
        return ok();
    };
    return plugin;
}

Plugin updaterPlugin() {
    Plugin plugin;

    // Filled in by setup, before any page loads; only read by the commands.
    auto state = std::make_shared<update::UpdaterState>();
    plugin.setup = [state](AppShell& app, const nlohmann::json& section) -> Result<void> {
        PENSLY_TRY_ASSIGN(auto settings, update::readUpdaterSettings(section));
        PENSLY_TRY_ASSIGN(state->env.currentVersion,
                          Version::parse(app.context().packageFacts.version));
        state->env.caFile = settings.caFile;
        state->env.settings = std::move(settings);
        state->env.executable = update::currentExecutable();
        state->env.facts.bundleType = commands::bundleType();
        state->install.identifier = app.context().config.identifier;
        state->install.packageManaged = state->env.facts.bundleType == "deb";
        if (state->env.executable) state->install.runningExecutable = *state->env.executable;
        // Off the main thread, so the first page does not wait for it.
        app.spawn([state] { update::removeLeftoversOfInterruptedInstalls(*state); });
        state->tableFor = [&app](const bridge::Invocation& call) {
            return app.resources().webview(call.webviewLabel);
        };
        return ok();
    };
    plugin.family = update::updaterFamily(state);
    return plugin;
}

} // namespace pensly::app
