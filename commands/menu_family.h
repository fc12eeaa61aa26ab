#pragma once
// The "menu" family: menus, submenus and items that a page builds, keeps in
// its webview's resource table and installs as the application's menu bar,
// as a window's menu bar or as a context menu.
//
// Menu objects are shared native objects: one item may sit in several menus
// and be named by several resource ids, and a change to it shows in every
// menu bar it is part of (the installed bars are rendered again). Commands
// are served on the main thread, where the dispatcher calls them; the
// family's lock guards the objects against the clean-up at exit.
#include "base/result.h"
#include "bridge/channel.h"
#include "bridge/dispatcher.h"
#include "bridge/resource_table.h"
#include "platform/menu_model.h"

#include <atomic>
#include <cstdint>
#include <functional>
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

struct AboutMetadata {
    std::optional<std::string> name;
    std::optional<std::string> comments;
};

class ChannelMap;

// One menu object. Its fields are read and written under the family's lock.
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
    friend class MenuFamily;
    std::weak_ptr<ChannelMap> channels_;
};

// What the family needs of the running application; called on the main
// thread.
struct MenuShell {
    std::function<std::shared_ptr<platform::MenuBarModel>()> appMenu;
    std::function<void(std::shared_ptr<platform::MenuBarModel>)> setAppMenu;
    // The application-wide menu handlers (they see every activation).
    std::function<void(const std::string& id)> menuActivated;
    std::string appName; // for the labels of About, Hide and Quit
};

// Rendering limits: a page could otherwise nest or share submenus until a
// rendering exhausts the stack or memory.
inline constexpr std::size_t kMaxMenuDepth = 32;
inline constexpr std::size_t kMaxRenderedItems = 10000;

class MenuFamily : public std::enable_shared_from_this<MenuFamily> {
public:
    static std::shared_ptr<MenuFamily> create(bridge::Host& host, bridge::Resources& resources,
                                              MenuShell shell);

    bridge::CommandFamily family();

    // An activated custom item of any rendering: its id goes through the
    // channel the page gave for it, if any.
    void activated(const std::string& id);

    // At exit: forgets the installed menus and the channels.
    void clear();

    // A menu bar as plain data for the windowing layer.
    platform::MenuBarModel render(const std::shared_ptr<MenuNode>& root);
    // The objects of a menu bar that was not built by this family (the
    // native menu), so that a page can hold it and install it again.
    std::shared_ptr<MenuNode> adopt(const platform::MenuBarModel& model);
    // The platform's default menu bar.
    std::shared_ptr<MenuNode> defaultMenu();

private:
    MenuFamily(bridge::Host& host, bridge::Resources& resources, MenuShell shell);
    struct Call;
    friend struct Call;

    Result<nlohmann::json> serve(const std::string& command, const bridge::Invocation& call);
    std::shared_ptr<MenuNode> makeNode(MenuKind kind, std::optional<std::string> id);
    void listen(const std::shared_ptr<MenuNode>& node, bridge::StreamChannel channel);
    std::shared_ptr<MenuNode> predefinedNode(platform::StandardItem item,
                                             std::optional<std::string> text,
                                             std::optional<AboutMetadata> about);
    // Renders again every installed bar that `changed` is part of.
    void refresh(const MenuNode& changed);
    void installAppMenu(const std::shared_ptr<MenuNode>& root);
    void applyWindowMenus();
    void checkToggled(const std::map<std::uint64_t, std::weak_ptr<MenuNode>>& checks,
                      std::uint64_t tag, bool checked);

    bridge::Host& host_;
    bridge::Resources& resources_;
    MenuShell shell_;
    std::shared_ptr<ChannelMap> channels_;

    std::mutex mutex_;
    std::shared_ptr<MenuNode> appMenu_;                            // what this family installed
    std::shared_ptr<platform::MenuBarModel> appModel_;             // its rendering
    std::map<std::string, std::shared_ptr<MenuNode>> windowMenus_; // by window label
};

} // namespace pensly::commands
