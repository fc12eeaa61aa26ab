#pragma once
// The scripts every page of a webview receives at document start.
#include "base/result.h"

#include <string>
#include <vector>

namespace pensly::app {

class AppShell;

// Every script for a webview, in injection order.
Result<std::vector<std::string>> pageScriptsFor(AppShell& app, const std::string& windowLabel,
                                                const std::string& webviewLabel);

} // namespace pensly::app
