#include "platform/gtk/gtk_menu.h"

#include "platform/menu_shown.h"

#include <algorithm>
#include <climits>
#include <memory>

namespace pensly::platform::gtk {

namespace {

struct Activation {
    MenuWindow* window;
    std::shared_ptr<const MenuBarModel> model;
    MenuItemModel item;
};

// The edit items act on the focused element of the window's webview.
std::optional<EditingCommand> editingCommandOf(StandardItem item) {
    switch (item) {
    case StandardItem::Undo:
        return EditingCommand::Undo;
    case StandardItem::Redo:
        return EditingCommand::Redo;
    case StandardItem::Cut:
        return EditingCommand::Cut;
    case StandardItem::Copy:
        return EditingCommand::Copy;
    case StandardItem::Paste:
        return EditingCommand::Paste;
    case StandardItem::SelectAll:
        return EditingCommand::SelectAll;
    default:
        return std::nullopt;
    }
}

void runStandard(MenuWindow& window, StandardItem item, const MenuBarModel& model) {
    if (auto command = editingCommandOf(item)) {
        if (auto* view = window.webviewForMenu()) view->editingCommand(*command);
        return;
    }
    switch (item) {
    case StandardItem::Minimize:
        window.minimize();
        break;
    // Hide has no application-wide meaning here; its nearest is minimizing.
    case StandardItem::Hide:
        window.minimize();
        break;
    case StandardItem::Zoom:
        if (window.isMaximized())
            window.unmaximize();
        else
            window.maximize();
        break;
    case StandardItem::Fullscreen:
        window.toggleFullscreen();
        break;
    case StandardItem::CloseWindow:
        window.requestClose();
        break;
    case StandardItem::About:
        window.showAbout(model.aboutName, model.aboutComments);
        break;
    case StandardItem::Quit:
        if (model.quit) model.quit();
        break;
    default:
        break; // not shown here (worksHere)
    }
}

// Services, Hide Others and Show All are commands of the Mac's application
// menu with no counterpart here, and Bring All to Front has nothing to do
// from a menu bar that lives inside the window it would raise: a menu item
// that does nothing reads as a fault, so they are not shown.
bool worksHere(StandardItem item) {
    switch (item) {
    case StandardItem::Services:
    case StandardItem::HideOthers:
    case StandardItem::ShowAll:
    case StandardItem::BringAllToFront:
        return false;
    default:
        return true;
    }
}

void onActivate(GtkMenuItem* menuItem, gpointer data) {
    auto* activation = static_cast<Activation*>(data);
    if (GTK_IS_CHECK_MENU_ITEM(menuItem) && !activation->item.children.empty()) return;
    // The check item's own handler has already flipped its mark.
    if (GTK_IS_CHECK_MENU_ITEM(menuItem) && activation->model->checkToggled)
        activation->model->checkToggled(
            activation->item.tag,
            gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(menuItem)) != FALSE);
    if (activation->item.standard != StandardItem::None) {
        runStandard(*activation->window, activation->item.standard, *activation->model);
    } else if (activation->model->activated) {
        activation->model->activated(activation->item.id);
    }
}

GtkWidget* buildMenu(const std::vector<MenuItemModel>& items, GtkAccelGroup* accels,
                     MenuWindow& window, const std::shared_ptr<const MenuBarModel>& model);

// A menu-sized picture of RGBA pixels, or nullptr for data that does not
// describe an image GDK can hold.
GtkWidget* iconImage(const RgbaImage& icon) {
    constexpr int kIconSize = 16;
    if (icon.width == 0 || icon.height == 0 || icon.width > INT_MAX / 4 || icon.height > INT_MAX ||
        icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
        return nullptr;
    const int width = static_cast<int>(icon.width), height = static_cast<int>(icon.height);
    const GBytesPtr bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                           width, height, width * 4));
    if (!pixbuf) return nullptr;
    if (width > kIconSize || height > kIconSize) {
        // Fit the longer side, keeping the proportions.
        const double scale = double(kIconSize) / std::max(width, height);
        pixbuf = GObjectPtr<GdkPixbuf>(gdk_pixbuf_scale_simple(
            pixbuf.get(), std::max(1, static_cast<int>(width * scale)),
            std::max(1, static_cast<int>(height * scale)), GDK_INTERP_BILINEAR));
        if (!pixbuf) return nullptr;
    }
    return gtk_image_new_from_pixbuf(pixbuf.get());
}

GtkWidget* labelledItem(const MenuItemModel& item) {
    if (item.checkable) return gtk_check_menu_item_new_with_label(item.label.c_str());
    GtkWidget* image = item.icon ? iconImage(*item.icon) : nullptr;
    if (!image) return gtk_menu_item_new_with_label(item.label.c_str());
    // An icon, then the label with its accelerator, as a plain item lays out.
    GtkWidget* widget = gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* label = gtk_accel_label_new(item.label.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), widget);
    gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(widget), box);
    return widget;
}

GtkWidget* buildItem(const MenuItemModel& item, GtkAccelGroup* accels, MenuWindow& window,
                     const std::shared_ptr<const MenuBarModel>& model) {
    if (item.standard == StandardItem::Separator) return gtk_separator_menu_item_new();
    GtkWidget* widget = labelledItem(item);
    if (item.checkable) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
    gtk_widget_set_sensitive(widget, item.enabled);
    if (item.isSubmenu || !item.children.empty()) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget),
                                  buildMenu(item.children, accels, window, model));
        return widget;
    }
    guint key = 0;
    GdkModifierType mods{};
    if (accels && item.accelerator && toGdkAccelerator(*item.accelerator, key, mods))
        gtk_widget_add_accelerator(widget, "activate", accels, key, mods, GTK_ACCEL_VISIBLE);
    auto* activation = new Activation{&window, model, item};
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(onActivate), activation,
        [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
    return widget;
}

GtkWidget* buildMenu(const std::vector<MenuItemModel>& items, GtkAccelGroup* accels,
                     MenuWindow& window, const std::shared_ptr<const MenuBarModel>& model) {
    GtkWidget* menu = gtk_menu_new();
    if (accels) gtk_menu_set_accel_group(GTK_MENU(menu), accels);
    for (const auto* item : shownItems(items, worksHere))
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), buildItem(*item, accels, window, model));
    return menu;
}

} // namespace

bool toGdkAccelerator(const Accelerator& accelerator, guint& key, GdkModifierType& mods) {
    // Command is Control here. Meta and AltGr have no place in a GTK
    // accelerator: the key alone is bound.
    unsigned m = 0;
    if (accelerator.has(Modifier::CmdOrCtrl) || accelerator.has(Modifier::Cmd) ||
        accelerator.has(Modifier::Ctrl) || accelerator.has(Modifier::Super))
        m |= GDK_CONTROL_MASK;
    if (accelerator.has(Modifier::Shift)) m |= GDK_SHIFT_MASK;
    if (accelerator.has(Modifier::Alt)) m |= GDK_MOD1_MASK;
    mods = GdkModifierType(m);
    const std::string& name = accelerator.key;
    if (name.size() == 1)
        key = gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(name[0])));
    else
        key = gdk_keyval_from_name(name.c_str());
    return key != 0 && key != GDK_KEY_VoidSymbol;
}

MenuBarView::MenuBarView(const MenuBarModel& model, GtkAccelGroup* accels, MenuWindow& window)
    : model_(model) {
    auto shared = std::make_shared<const MenuBarModel>(model);
    // Sunk, so that the bar outlives its removal from a window.
    bar_ = GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref_sink(gtk_menu_bar_new())));
    for (const auto* top : shownItems(model.menus, worksHere))
        gtk_menu_shell_append(GTK_MENU_SHELL(bar_.get()), buildItem(*top, accels, window, shared));
}

MenuBarView::~MenuBarView() {
    if (GtkWidget* parent = gtk_widget_get_parent(bar_.get()))
        gtk_container_remove(GTK_CONTAINER(parent), bar_.get());
}

void showPopupMenu(const MenuBarModel& model, MenuWindow& window, std::optional<PixelPosition> at) {
    auto shared = std::make_shared<const MenuBarModel>(model);
    GtkWidget* menu = buildMenu(model.menus, nullptr, window, shared);
    gtk_widget_show_all(menu);
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkWidget* m, gpointer) {
                         // Destroy after the activation signal has run.
                         g_idle_add(
                             [](gpointer w) {
                                 gtk_widget_destroy(GTK_WIDGET(w));
                                 return G_SOURCE_REMOVE;
                             },
                             m);
                     }),
                     nullptr);
    // A position counts from the top-left corner of the page's webview, so
    // that page coordinates place the menu; the menu bar is above it.
    GtkWidget* anchor = window.popupAnchor();
    // A page shows its context menu while the right button may still be
    // down: given the press, the menu takes the coming release as the end of
    // that click instead of a choice outside it (which closed the menu).
    GdkEvent* trigger = window.heldPress();
    if (at && anchor && gtk_widget_get_window(anchor)) {
        double scale = window.scaleFactor();
        if (scale <= 0) scale = 1;
        g_object_set(menu, "rect-anchor-dx", static_cast<int>(at->x / scale), "rect-anchor-dy",
                     static_cast<int>(at->y / scale), nullptr);
        gtk_menu_popup_at_widget(GTK_MENU(menu), anchor, GDK_GRAVITY_NORTH_WEST,
                                 GDK_GRAVITY_NORTH_WEST, trigger);
    } else {
        gtk_menu_popup_at_pointer(GTK_MENU(menu), trigger);
    }
}

} // namespace pensly::platform::gtk
