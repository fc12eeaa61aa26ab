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
//
// The objects and their rendering are in menu_model.h, the readers of a
// call's arguments in menu_args.h; this file holds the installed menu bars
// and the table of commands.
#include "base/result.h"
#include "bridge/dispatcher.h"
#include "bridge/resource_table.h"
#include "commands/menu_tree.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace pensly::commands {

// What the family needs of the running application; called on the main
// thread.
struct MenuShell {
    std::function<std::shared_ptr<platform::MenuBarModel>()> appMenu;
    std::function<void(std::shared_ptr<platform::MenuBarModel>)> setAppMenu;
    // The application-wide menu handlers (they see every activation).
    std::function<void(const std::string& id)> menuActivated;
    std::string appName; // for the labels of About, Hide and Quit
};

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
    struct Commands; // the functions of the family's command table
    friend struct Commands;

    // Renders again every installed bar that `changed` is part of.
    void refresh(const MenuNode& changed);
    void installAppMenu(const std::shared_ptr<MenuNode>& root);
    void applyWindowMenus();
    void checkToggled(const std::map<std::uint64_t, std::weak_ptr<MenuNode>>& checks,
                      std::uint64_t tag, bool checked);

    bridge::Host& host_;
    bridge::Resources& resources_;
    MenuShell shell_;
    std::shared_ptr<MenuChannels> channels_;

    std::mutex mutex_;
    std::shared_ptr<MenuNode> appMenu_;                            // what this family installed
    std::shared_ptr<platform::MenuBarModel> appModel_;             // its rendering
    std::map<std::string, std::shared_ptr<MenuNode>> windowMenus_; // by window label
};

} // namespace pensly::commands
