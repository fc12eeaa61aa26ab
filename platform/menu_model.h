#pragma once
// A menu as plain data. The windowing layer renders it and reports
// activations by item id.
#include "platform/types.h"

#include <cstdint>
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
    std::optional<RgbaImage> icon; // shown before the label
    // Identifies the object the item was built from (0: none); passed back
    // when the user toggles a check item.
    std::uint64_t tag = 0;
};

struct MenuBarModel {
    std::vector<MenuItemModel> menus;
    // Called on the main thread with the id of an activated custom item.
    std::function<void(const std::string& id)> activated;
    // Called on the main thread, before `activated`, when the user toggles a
    // check item; the rendering has already changed its mark.
    std::function<void(std::uint64_t tag, bool checked)> checkToggled;
    // What the standard Quit item does; nothing when unset.
    std::function<void()> quit;
    // About metadata for the About item.
    std::string aboutName;
    std::string aboutComments;
};

} // namespace pensly::platform
