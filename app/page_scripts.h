#pragma once
// The scripts every page of a webview receives at document start.
#include "base/result.h"
#include "bridge/page_scripts.h"

#include <string>
#include <vector>

namespace pensly::app {

class AppShell;

// Every script for a webview, by world, in injection order.
Result<bridge::PageScripts> pageScriptsFor(AppShell& app, const std::string& windowLabel,
                                           const std::string& webviewLabel);

} // namespace pensly::app
