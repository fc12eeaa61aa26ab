#pragma once
// Where a window's webview goes and what it keeps between launches.
#include "base/result.h"
#include "config/shell_config.h"

#include <string>

namespace pensly::app {

// The address a window loads: absolute and custom-scheme URLs unchanged, an
// application path joined to the application base URL ("index.html" is the
// base itself). Data URLs are refused.
Result<std::string> resolveWindowUrl(const config::ShellConfig& config, const std::string& url);

// The persistent web data folder for this identifier under the user's data
// directory ($XDG_DATA_HOME, else ~/.local/share).
std::string webDataDirectory(const std::string& identifier);

} // namespace pensly::app
