#pragma once
// Gathers what one webview's page scripts depend on (labels, registered
// families, launch settings) and has them assembled.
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
