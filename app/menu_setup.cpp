/*
 * Builds the default native menu bar, installs it from the setup hook and routes activations of
 * its two custom items: "quit" exits with status 0, and "new-note" publishes an event for the
 * page. Standard items carry only a kind, a label and a shortcut. Custom items carry an id, and
 * that id is what handleMenuEvent receives.
 */
#include "app/menu_setup.h"

#include "app/app_shell.h"
#include "platform/menu_labels.h"

#include <memory>

namespace pensly::app {

using platform::MenuItemModel;
using platform::StandardItem;

namespace {

// Labels go through platform::withoutMnemonic and accelerators through platform::shortcut, so the
// table below can write them as "C&lose Window" and "CmdOrCtrl+W".
MenuItemModel standard(StandardItem kind, std::string_view label,
                       std::string_view accelerator = {}) {
    MenuItemModel item;
    item.standard = kind;
    item.label = platform::withoutMnemonic(label);
    item.accelerator = platform::shortcut(accelerator);
    return item;
}

// A separator is a standard item with an empty label and no accelerator.
MenuItemModel separator() {
    return standard(StandardItem::Separator, "");
}

// The label is kept as given; only standard items go through withoutMnemonic.
MenuItemModel custom(std::string id, std::string label, std::string_view accelerator) {
    MenuItemModel item;
    item.id = std::move(id);
    item.label = std::move(label);
    item.accelerator = platform::shortcut(accelerator);
    return item;
}

// Sets only the label, the submenu flag and the children.
MenuItemModel submenu(std::string label, std::vector<MenuItemModel> children) {
    MenuItemModel item;
    item.label = std::move(label);
    item.isSubmenu = true;
    item.children = std::move(children);
    return item;
}

} // namespace

platform::MenuBarModel buildNativeMenu(const std::string& displayName) {
#ifdef __APPLE__
    // Both Ctrl and CmdOrCtrl are named here, giving a two-modifier shortcut on the Mac.
    constexpr std::string_view fullScreen = "Ctrl+CmdOrCtrl+F";
#else
    // Command is Control here; full screen keeps the system's usual F11.
    constexpr std::string_view fullScreen = "F11";
#endif
    platform::MenuBarModel bar;
    bar.aboutName = "Pensly";
    bar.aboutComments = "Notes \u00b7 Ideas \u00b7 Together";
    bar.menus = {
        submenu("Pensly", {standard(StandardItem::About, platform::trimmed("About " + displayName)),
                           separator(), standard(StandardItem::Services, "Services"), separator(),
                           standard(StandardItem::Hide, platform::trimmed("Hide " + displayName),
                                    "CmdOrCtrl+H"),
                           standard(StandardItem::HideOthers, "Hide Others", "Alt+CmdOrCtrl+H"),
                           standard(StandardItem::ShowAll, "Show All"), separator(),
                           custom("quit", "Quit Pensly", "CmdOrCtrl+Q")}),
        submenu("File", {custom("new-note", "New Note", "CmdOrCtrl+N"), separator(),
                         standard(StandardItem::CloseWindow, "C&lose Window", "CmdOrCtrl+W")}),
        submenu("Edit", {standard(StandardItem::Undo, "Undo", "CmdOrCtrl+Z"),
                         standard(StandardItem::Redo, "Redo", "Shift+CmdOrCtrl+Z"), separator(),
                         standard(StandardItem::Cut, "Cu&t", "CmdOrCtrl+X"),
                         standard(StandardItem::Copy, "&Copy", "CmdOrCtrl+C"),
                         standard(StandardItem::Paste, "&Paste", "CmdOrCtrl+V"),
                         standard(StandardItem::SelectAll, "Select &All", "CmdOrCtrl+A")}),
        submenu("View", {standard(StandardItem::Fullscreen, "Toggle Full Screen", fullScreen)}),
        submenu("Window", {standard(StandardItem::Minimize, "&Minimize", "CmdOrCtrl+M"),
                           standard(StandardItem::Zoom, "Zoom"), separator(),
                           standard(StandardItem::CloseWindow, "C&lose Window", "CmdOrCtrl+W")}),
    };
    return bar;
}

// Ids other than the two custom ones are ignored here.
void handleMenuEvent(AppShell& app, const std::string& id) {
    if (id == "quit") {
        app.exit(0);
    } else if (id == "new-note") {
        // The page creates the note; a failure to publish is not shown.
        (void)app.events().emit("pensly://new-note", nullptr);
    }
}

Result<void> menuSetupHook(AppShell& app) {
    // Hide and About name the application as the desktop shows it
    // (a Mac: the bundle's display name), else as the product calls itself.
    auto name = app.backend().applicationDisplayName();
    // Falls back to the configured product name; if that is also unset, the labels are built from
    // an empty name.
    if (!name) name = app.context().config.productName;
    auto menu = std::make_shared<platform::MenuBarModel>(buildNativeMenu(name.value_or("")));
    // The menu is installed on the main thread; only a failure to post is reported, because the
    // posted setAppMenu is not awaited.
    if (!app.runOnMainThread([&app, menu] { app.setAppMenu(menu); }))
        return fail("failed to post the menu to the main thread");
    // Registered on the calling thread, whether or not the posted task has run yet.
    app.onMenuEvent([&app](const std::string& id) { handleMenuEvent(app, id); });
    return ok();
}

} // namespace pensly::app
