#include "app/plugins.h"

#include "update/updater_settings.h"

namespace pensly::app {

Plugin shellPlugin() {
    Plugin plugin;
    plugin.name = "shell";
    return plugin;
}

Plugin processPlugin() {
    Plugin plugin;
    plugin.name = "process";
    return plugin;
}

Plugin updaterPlugin() {
    Plugin plugin;
    plugin.name = "updater";
    plugin.setup = [](AppShell&, const nlohmann::json& section) -> Result<void> {
        auto settings = update::readUpdaterSettings(section);
        if (!settings) return std::unexpected(settings.error());
        return ok();
    };
    return plugin;
}

} // namespace pensly::app
