#pragma once
// Renders a menu model as a GtkMenuBar (or a popup menu) with accelerators.
#include "platform/gtk/gobject_ptr.h"
#include "platform/menu_model.h"
#include "platform/platform.h"
#include "platform/types.h"

#include <gtk/gtk.h>

#include <optional>

namespace pensly::platform::gtk {

// A window as its menus see it: the window items act on the window, the edit
// items on the webview inside it, About on the application, and a popup is
// placed against the window's anchor.
class MenuWindow : public Window {
public:
    // Null while the window holds no webview.
    virtual Webview* webviewForMenu() const = 0;
    virtual void showAbout(const std::string& name, const std::string& comments) = 0;
    // The widget a popup's position counts from (the webview's, so that page
    // coordinates place it), and the button press a popup answers while that
    // press is still held (null when none is).
    virtual GtkWidget* popupAnchor() const = 0;
    virtual GdkEvent* heldPress() const = 0;
};

// The GTK key and modifiers of an accelerator; false when GTK knows no such
// key.
bool toGdkAccelerator(const Accelerator& accelerator, guint& key, GdkModifierType& mods);

class MenuBarView {
public:
    MenuBarView(const MenuBarModel& model, GtkAccelGroup* accels, MenuWindow& window);
    ~MenuBarView();
    GtkWidget* widget() const { return bar_.get(); }

private:
    MenuBarModel model_;
    GObjectPtr<GtkWidget> bar_;
};

void showPopupMenu(const MenuBarModel& model, MenuWindow& window, std::optional<PixelPosition> at);

} // namespace pensly::platform::gtk
