#pragma once
// The product's setup hook: builds and installs the native menu and turns its
// two commands, New Note and Quit, into actions.
#include "base/result.h"
#include "platform/menu_model.h"

#include <string>

namespace pensly::app {

class AppShell;

platform::MenuBarModel buildNativeMenu(const std::string& displayName);
void handleMenuEvent(AppShell& app, const std::string& id);
Result<void> menuSetupHook(AppShell& app);

} // namespace pensly::app
