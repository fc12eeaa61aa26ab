#pragma once
// The process from start to end: returns the exit status.
#include "platform/platform.h"

#include <memory>
#include <string>
#include <vector>

namespace pensly::app {

int runShell(std::vector<std::string> launchArguments,
             std::unique_ptr<platform::Backend> (*makeBackend)());

} // namespace pensly::app
