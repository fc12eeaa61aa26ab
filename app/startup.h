#pragma once
// The process from start to end: returns the exit status.
#include "platform/platform.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pensly::app {

using BackendFactory = std::function<Result<std::unique_ptr<platform::Backend>>()>;

// Sees the launch's bridge key. Only the end-to-end test program passes one
// (its frame tests need the real key); the product never does.
using KeyHook = std::function<void(const std::string& bridgeKey)>;

int runShell(std::vector<std::string> launchArguments, BackendFactory makeBackend,
             KeyHook keyHook = {});

} // namespace pensly::app
