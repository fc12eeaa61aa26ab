#include "app/page_scripts.h"

#include "app/app_shell.h"
#include "bridge/page_scripts.h"

#include <embedded/pensly_page_scripts.h>

namespace pensly::app {

std::vector<std::string> pageApiScripts() {
    std::vector<std::string> scripts{bridge::pageApiCoreScript(),
                                     std::string(scripts::api_process_js()),
                                     std::string(scripts::api_shell_js())};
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
