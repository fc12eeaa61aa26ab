/*
 * Fills bridge::PageScriptInputs from the shell's bridge scripts and family names, the launch
 * config's global page API setting and the two labels, and returns what
 * bridge::assemblePageScripts yields, error included.
 */
#include "app/webview_scripts.h"

#include "app/app_shell.h"
#include "bridge/page_scripts.h"

namespace pensly::app {

Result<bridge::PageScripts> pageScriptsFor(AppShell& app, const std::string& windowLabel,
                                           const std::string& webviewLabel) {
    bridge::PageScriptInputs inputs;
    inputs.bridge = app.bridgeScripts();
    inputs.windowLabel = windowLabel;
    inputs.webviewLabel = webviewLabel;
    inputs.families = app.familyNames();
    inputs.pageApi = app.context().config.globalPageApi;
    return bridge::assemblePageScripts(inputs);
}

} // namespace pensly::app
