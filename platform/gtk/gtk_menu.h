#pragma once
// Renders a menu model as a GtkMenuBar (or a popup menu) with accelerators.
#include "platform/gtk/gobject_ptr.h"
#include "platform/menu_model.h"
#include "platform/types.h"

#include <gtk/gtk.h>

#include <optional>

namespace pensly::platform::gtk {

class GtkWindowImpl;

// The GTK key and modifiers of an accelerator; false when GTK knows no such
// key.
bool toGdkAccelerator(const Accelerator& accelerator, guint& key, GdkModifierType& mods);

class MenuBarView {
public:
    MenuBarView(const MenuBarModel& model, GtkAccelGroup* accels, GtkWindowImpl& window);
    ~MenuBarView();
    GtkWidget* widget() const { return bar_.get(); }

private:
    MenuBarModel model_;
    GObjectPtr<GtkWidget> bar_;
};

void showPopupMenu(const MenuBarModel& model, GtkWindowImpl& window,
                   std::optional<PixelPosition> at);

} // namespace pensly::platform::gtk
