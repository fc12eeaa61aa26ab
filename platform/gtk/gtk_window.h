/*
 * Declares the GTK window with its signal callbacks and cached state, and the interface of the
 * application that owns windows. GtkWindowImpl keeps the widgets it builds together with the last
 * values GTK reported, and its queries and change events read those values instead of asking GTK
 * again.
 */
#pragma once
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_menu.h"
#include "platform/platform.h"

#include <gtk/gtk.h>

#include <memory>

namespace pensly::platform::gtk {

class GtkWebviewImpl;
class GtkWindowImpl;

// The application a window belongs to: windows are grouped under it (null
// when none), it gives an opened window its menu, forgets a closed one, and
// shows the about box.
class WindowOwner {
public:
    virtual GtkApplication* application() const = 0;
    virtual void windowOpened(GtkWindowImpl& window) = 0;
    virtual void windowClosed(GtkWindowImpl& window) = 0;
    virtual void showAbout(const std::string& name, const std::string& comments) = 0;

protected:
    // Protected and non-virtual, so an owner cannot be deleted through this interface.
    ~WindowOwner() = default;
};

class GtkWindowImpl final : public MenuWindow {
public:
    // The only way to build a window, because the constructor is private.
    static Result<std::unique_ptr<Window>> create(WindowOwner& owner, WindowSpec spec,
                                                  WindowEvents events);
    ~GtkWindowImpl() override;

    const std::string& label() const override { return spec_.label; }
    std::string title() const override;
    PixelSize innerSize() const override;
    PixelSize outerSize() const override;
    PixelPosition innerPosition() const override;
    PixelPosition outerPosition() const override;
    double scaleFactor() const override;
    bool isFullscreen() const override;
    bool isMinimized() const override;
    bool isMaximized() const override;
    bool isFocused() const override;
    bool isDecorated() const override;
    bool isResizable() const override;
    bool isMaximizable() const override { return spec_.maximizable; }
    bool isMinimizable() const override { return spec_.minimizable; }
    bool isClosable() const override;
    bool isVisible() const override;
    bool isEnabled() const override;
    // The value given in the spec at creation.
    bool isAlwaysOnTop() const override { return alwaysOnTop_; }
    Theme theme() const override;
    std::optional<Monitor> currentMonitor() const override;
    void requestClose() override;
    void destroy() override;
    void maximize() override;
    void unmaximize() override;
    void minimize() override;
    void toggleFullscreen() override;
    void setMenuBar(const MenuBarModel* menu) override;
    void popupMenu(const MenuBarModel& menu, std::optional<PixelPosition> at) override;
    void ask(const std::string& question, const std::string& yes, const std::string& no,
             std::function<void(bool)> answer) override;
    Result<Webview*> createWebview(WebviewSpec spec) override;

    // MenuWindow
    Webview* webviewForMenu() const override;
    void showAbout(const std::string& name, const std::string& comments) override;
    GtkWidget* popupAnchor() const override;
    GdkEvent* heldPress() const override;

private:
    GtkWindowImpl(WindowOwner& owner, WindowSpec spec, WindowEvents events);
    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
    static void onDestroy(GtkWidget*, gpointer self);
    static gboolean onConfigure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean onWindowState(GtkWidget*, GdkEventWindowState*, gpointer self);
    static void onScale(GObject*, GParamSpec*, gpointer self);
    static void onThemeSetting(GObject*, GParamSpec*, gpointer self);

    // Must outlive the window, which calls it from the destructor.
    WindowOwner& owner_;
    WindowSpec spec_;
    WindowEvents events_;
    GtkWidget* window_ = nullptr; // null once destroyed
    // Vertical box holding the menu bar and the web view; it belongs to the window widget.
    GtkWidget* box_ = nullptr;
    GObjectPtr<GtkAccelGroup> accelGroup_;
    std::unique_ptr<MenuBarView> menuBar_;
    std::unique_ptr<GtkWebviewImpl> webview_;
    // Last flags from window-state-event; empty until the first such event arrives.
    GdkWindowState state_ = GdkWindowState(0);
    bool alwaysOnTop_ = false;
    // Last size and position sent to resized and moved, compared on each configure so that repeats
    // are skipped; haveGeometry_ marks whether any have been sent yet.
    PixelSize lastSize_;
    PixelPosition lastPosition_;
    bool haveGeometry_ = false;
    // Handler ids on the default GtkSettings, 0 when unset; they are disconnected in the
    // destructor.
    gulong themeHandlers_[2] = {0, 0};
};

} // namespace pensly::platform::gtk
