#pragma once
// The menu objects a page builds: kinds, the node tree that menus, submenus
// and items form, the channels their activations go to, and their rendering
// as plain data for the windowing layer.
//
// Nodes are shared: one item may sit in several menus. The fields of a node
// are read and written under the menu family's lock; the functions here that
// read nodes expect their caller to hold it.
#include "bridge/channel.h"
#include "bridge/resource_table.h"
#include "platform/menu_model.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pensly::commands {

// The kinds of menu object, as the page names them.
enum class MenuKind { Menu, MenuItem, Predefined, Submenu, Check, Icon };

std::string_view menuKindName(MenuKind kind);
std::optional<MenuKind> menuKindNamed(std::string_view name);

// The predefined item named `name` ("Copy", "SelectAll", "CloseWindow", ...).
std::optional<platform::StandardItem> predefinedNamed(std::string_view name);

inline bool isContainer(MenuKind kind) {
    return kind == MenuKind::Menu || kind == MenuKind::Submenu;
}

inline bool takesAccelerator(MenuKind kind) {
    return kind == MenuKind::MenuItem || kind == MenuKind::Check || kind == MenuKind::Icon;
}

struct AboutMetadata {
    std::optional<std::string> name;
    std::optional<std::string> comments;
};

// Rendering limits: a page could otherwise nest or share submenus until a
// rendering exhausts the stack or memory.
inline constexpr std::size_t kMaxMenuDepth = 32;
inline constexpr std::size_t kMaxRenderedItems = 10000;

class MenuNode;

// Menu object id -> the page channel given when the object was made. Its own
// lock is held only while an entry is looked up or changed; channels are
// released outside it, since releasing the last copy sends the end record.
class MenuChannels {
public:
    // From now on an activation of `node` goes through `channel`.
    static void listen(const std::shared_ptr<MenuChannels>& channels,
                       const std::shared_ptr<MenuNode>& node, bridge::StreamChannel channel);
    // Only the object that registered the entry removes it.
    void forget(const std::string& id, std::uint64_t tag);
    std::optional<bridge::StreamChannel> find(const std::string& id);
    void clear();

private:
    struct Entry {
        std::uint64_t tag;
        bridge::StreamChannel channel;
    };
    void set(const std::string& id, std::uint64_t tag, bridge::StreamChannel channel);

    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

// One menu object.
class MenuNode final : public bridge::Resource {
public:
    // An absent or empty id is replaced by a generated one.
    MenuNode(MenuKind kind, std::optional<std::string> id);
    ~MenuNode() override;
    MenuNode(const MenuNode&) = delete;
    MenuNode& operator=(const MenuNode&) = delete;

    const MenuKind kind;
    const std::uint64_t tag; // unique per process; names the node in renderings
    const std::string id;

    std::string text;
    bool enabled = true;
    std::optional<platform::Accelerator> accelerator;
    bool checked = false;                                             // Check
    std::optional<platform::RgbaImage> icon;                          // Icon
    platform::StandardItem predefined = platform::StandardItem::None; // Predefined
    std::optional<AboutMetadata> about;                               // Predefined About
    std::vector<std::shared_ptr<MenuNode>> children;                  // Menu, Submenu

private:
    friend class MenuChannels;
    std::weak_ptr<MenuChannels> channels_;
};

// Whether `target` is `root` or inside it.
bool reaches(const MenuNode& root, const MenuNode& target);

// A predefined item with its usual label (unless `text` is given) and
// shortcut; `appName` goes into the labels of About, Hide and Quit.
std::shared_ptr<MenuNode> predefinedNode(platform::StandardItem item,
                                         std::optional<std::string> text,
                                         std::optional<AboutMetadata> about,
                                         const std::string& appName);

// A menu bar as plain data, without its callbacks, and the check items it
// shows by their tags (for the toggles the windowing layer reports).
struct MenuRendering {
    platform::MenuBarModel bar;
    std::map<std::uint64_t, std::weak_ptr<MenuNode>> checks;
};
MenuRendering renderMenuBar(const MenuNode& root, const std::string& appName);

// The objects of a menu bar that was not built from nodes (the native menu).
std::shared_ptr<MenuNode> adoptMenuBar(const platform::MenuBarModel& model,
                                       const std::string& appName);

// The platform's default menu bar.
std::shared_ptr<MenuNode> defaultMenuBar(const std::string& appName);

} // namespace pensly::commands
