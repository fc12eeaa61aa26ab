#pragma once
// A plugin of the shell: its command family (whose name is the plugin's), an
// optional setup step and an optional run-event hook. Its page script, if it
// has one, is listed in page-scripts/injection_order.txt under its name.
#include "app/run_event.h"
#include "base/result.h"
#include "bridge/command_family.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace pensly::app {

class AppShell;

struct Plugin {
    bridge::CommandFamily family; // may have no commands
    // Receives the plugin's section of the plugin settings, or null.
    std::function<Result<void>(AppShell&, const nlohmann::json& settings)> setup;
    std::function<void(AppShell&, RunEvent&)> onRunEvent;
};

// Plugin names are unique: registering a name again replaces the earlier
// entry and moves it to the end.
class PluginRegistry {
public:
    void add(Plugin plugin) {
        std::erase_if(plugins_,
                      [&](const Plugin& p) { return p.family.name == plugin.family.name; });
        plugins_.push_back(std::move(plugin));
    }
    std::vector<Plugin>& all() { return plugins_; }
    const std::vector<Plugin>& all() const { return plugins_; }

private:
    std::vector<Plugin> plugins_;
};

} // namespace pensly::app
