#include "app/page_scripts.h"

#include "app/app_shell.h"

namespace pensly::app {

std::string renderBridgeScript(const std::string& bridgeKey) {
    (void)bridgeKey;
    return {};
}

std::vector<std::string> pageApiScripts() { return {}; }

std::vector<std::string> pageScriptsFor(AppShell& app, const std::string& windowLabel,
                                        const std::string& webviewLabel) {
    (void)app;
    (void)windowLabel;
    (void)webviewLabel;
    return {};
}

} // namespace pensly::app
