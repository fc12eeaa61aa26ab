#pragma once
// The process from start to end: returns the exit status.
#include "platform/platform.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pensly::app {

using BackendFactory = std::function<Result<std::unique_ptr<platform::Backend>>()>;

int runShell(std::vector<std::string> launchArguments, BackendFactory makeBackend);

} // namespace pensly::app
