#pragma once
// A menu as plain data. The windowing layer renders it and reports
// activations by item id.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pensly::platform {

// Standard items carry out their command natively.
enum class StandardItem {
    None,
    About,
    Services,
    Hide,
    HideOthers,
    ShowAll,
    CloseWindow,
    Quit,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Minimize,
    Zoom,
    Fullscreen,
    BringAllToFront,
    Separator,
};

struct MenuItemModel {
    std::string id;
    std::string label;
    std::optional<std::string> accelerator; // e.g. "CmdOrCtrl+N"
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    StandardItem standard = StandardItem::None;
    std::vector<MenuItemModel> children; // a submenu when non-empty or isSubmenu
    bool isSubmenu = false;
};

struct MenuBarModel {
    std::vector<MenuItemModel> menus;
    // Called on the main thread with the id of an activated custom item.
    std::function<void(const std::string& id)> activated;
    // About metadata for the About item.
    std::string aboutName;
    std::string aboutComments;
};

} // namespace pensly::platform
