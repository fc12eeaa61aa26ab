#pragma once
// A menu as plain data. The windowing layer renders it and reports
// activations by item id.
#include "base/result.h"
#include "platform/types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pensly::platform {

// A keyboard shortcut as data. Modifiers keep the meaning they were written
// with; each backend maps them to its keyboard (CmdOrCtrl is Command on a
// Mac and Control elsewhere).
enum class Modifier : unsigned {
    Shift = 1u << 0,
    Alt = 1u << 1, // Option on a Mac
    AltGr = 1u << 2,
    Super = 1u << 3,
    Meta = 1u << 4,
    Ctrl = 1u << 5,
    Cmd = 1u << 6,
    CmdOrCtrl = 1u << 7,
};

struct Accelerator {
    unsigned modifiers = 0; // Modifier bits
    // One printable ASCII character ("N", "=") or a key name ("F11",
    // "Space", "Enter"), as written.
    std::string key;

    bool has(Modifier m) const { return (modifiers & static_cast<unsigned>(m)) != 0; }
    // The canonical text: modifiers in a fixed order, then the key.
    std::string text() const;
    bool operator==(const Accelerator&) const = default;
};

// Reads a shortcut text such as "CmdOrCtrl+Shift+N": modifiers (any case,
// with their long names), then one key. The error is the reason only.
Result<Accelerator> parseAccelerator(std::string_view text);
// A shortcut written in the code itself; none for a text that is not one.
std::optional<Accelerator> shortcut(std::string_view text);

// Editing commands of a webview, carried out on its focused element.
enum class EditingCommand { Undo, Redo, Cut, Copy, Paste, SelectAll };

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
    std::optional<Accelerator> accelerator;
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
