#pragma once
// Renders a menu model as AppKit menus: custom items report to the model,
// standard items send their standard action along the responder chain.
#include "platform/macos/webkit_imports.h"
#include "platform/menu_model.h"

#include <memory>

namespace pensly::platform::macos {

// The menu bar: each top-level entry a menu of its own; the first one is
// the application menu, which macOS titles with the application's name.
NSMenu* menuBarFromModel(std::shared_ptr<const MenuBarModel> model);
// The top-level entries as one menu, for a context menu.
NSMenu* popupMenuFromModel(std::shared_ptr<const MenuBarModel> model);
// The standard About panel with the application's name set.
void showAboutPanel(const std::string& name);

} // namespace pensly::platform::macos
