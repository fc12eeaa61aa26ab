#pragma once
// The scripts every page of a webview receives at document start.
#include <string>
#include <vector>

namespace pensly::app {

class AppShell;

// The bridge transport script, rendered once per launch with the key.
std::string renderBridgeScript(const std::string& bridgeKey);
// The four page API scripts: core, process, shell, updater.
std::vector<std::string> pageApiScripts();
// Every script for a webview, in injection order.
std::vector<std::string> pageScriptsFor(AppShell& app, const std::string& windowLabel,
                                        const std::string& webviewLabel);

} // namespace pensly::app
