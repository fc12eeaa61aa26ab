#include "app/page_scripts.h"

#include "app/app_shell.h"
#include "bridge/page_scripts.h"

#include <embedded/pensly_page_scripts.h>

namespace pensly::app {

// The core page API: the object with its core member, then one part per
// family filling in its member. The mocks part comes first: it wraps the
// core's invoke, which the other parts may take at load time.
std::string corePageApiScript() {
    std::string script = bridge::pageApiCoreScript();
    for (std::string_view part :
         {scripts::api_core_mocks_js(), scripts::api_core_event_js(), scripts::api_core_window_js(),
          scripts::api_core_image_js(), scripts::api_core_menu_js(), scripts::api_core_path_js(),
          scripts::api_core_tray_js()}) {
        script += '\n';
        script += part;
    }
    return script;
}

std::vector<std::string> pageApiScripts() {
    std::vector<std::string> scripts{corePageApiScript(), std::string(scripts::api_process_js()),
                                     std::string(scripts::api_shell_js()),
                                     std::string(scripts::api_updater_js())};
    return scripts;
}

Result<std::vector<std::string>> pageScriptsFor(AppShell& app, const std::string& windowLabel,
                                                const std::string& webviewLabel) {
    bridge::PageScriptInputs inputs;
    inputs.bridgeScript = app.bridgeScript();
    inputs.windowLabel = windowLabel;
    inputs.webviewLabel = webviewLabel;
    inputs.pluginScripts = app.pluginScripts();
    inputs.pageApiScripts = app.context().pageApiScripts;
    return bridge::assemblePageScripts(inputs);
}

} // namespace pensly::app
