#pragma once
// The product's setup hook: builds and installs the native menu.
#include "base/result.h"

namespace pensly::app {
class AppShell;
Result<void> menuSetupHook(AppShell& app);
} // namespace pensly::app
