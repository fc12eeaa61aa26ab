/*
 * Builds and runs a GTK toplevel window holding an optional menu bar and one web view, and turns
 * GTK signals into the platform's window events. create sets the window up from its spec, connects
 * every signal with the object as user data, tells the owner the window opened and only then shows
 * it. The destructor tells the owner the window closed, disconnects its handlers on the window and
 * on the shared settings, then destroys the widget. Sizes and positions are returned in physical
 * pixels: GTK's logical values times the widget's integer scale. window_ becomes null when GTK
 * destroys the window, and most methods then do nothing or return empty values.
 */
#include "platform/gtk/gtk_window.h"

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_webview.h"
#include "platform/gtk/monitor.h"

#include <cmath>
#include <string_view>

namespace pensly::platform::gtk {

namespace {
// Negative logical values are clamped to zero before scaling, so 800 at scale 2 gives 1600 and -5
// gives 0.
std::uint32_t physical(int logical, int scale) {
    return static_cast<std::uint32_t>(std::max(0, logical) * scale);
}

// Wraps tightly packed 8-bit RGBA rows (stride width * 4) in a pixbuf; an empty image gives null,
// so no icon is set.
GdkPixbuf* pixbufFromRgba(const RgbaImage& image) {
    if (image.rgba.empty()) return nullptr;
    // g_bytes_new copies the pixels, and the pixbuf takes its own reference to the bytes, so the
    // local handle can drop its reference on return.
    const GBytesPtr pixels(g_bytes_new(image.rgba.data(), image.rgba.size()));
    return gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                     static_cast<int>(image.width), static_cast<int>(image.height),
                                     static_cast<int>(image.width * 4));
}
} // namespace

GtkWindowImpl::GtkWindowImpl(WindowOwner& owner, WindowSpec spec, WindowEvents events)
    : owner_(owner), spec_(std::move(spec)), events_(std::move(events)),
      alwaysOnTop_(spec_.alwaysOnTop) {}

Result<std::unique_ptr<Window>> GtkWindowImpl::create(WindowOwner& owner, WindowSpec spec,
                                                      WindowEvents events) {
    // Owned from the start so that an early failure return frees it; new is used because the
    // constructor is private.
    std::unique_ptr<GtkWindowImpl> self(
        new GtkWindowImpl(owner, std::move(spec), std::move(events)));
    // Read from the member copy, because the spec parameter has already been moved from.
    const WindowSpec& s = self->spec_;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) return fail("failed to create the window");
    self->window_ = window;
    GtkWindow* w = GTK_WINDOW(window);
    // Grouped under the application, so that a second launch can find it.
    if (GtkApplication* app = owner.application()) gtk_window_set_application(w, app);
    gtk_window_set_title(w, s.title.c_str());
    gtk_window_set_default_size(w, static_cast<int>(s.width), static_cast<int>(s.height));
    gtk_window_set_resizable(w, s.resizable);
    gtk_window_set_decorated(w, s.decorations);
    gtk_window_set_deletable(w, s.closable);
    gtk_window_set_keep_above(w, s.alwaysOnTop);
    gtk_window_set_accept_focus(w, TRUE);
    gtk_window_set_focus_on_map(w, s.focus);
    // Hints are set only when either minimum is positive; an unset one goes in as 0.
    if (s.minWidth > 0 || s.minHeight > 0) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(s.minWidth);
        hints.min_height = static_cast<int>(s.minHeight);
        gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    // The window keeps its own reference to the icon, so the local handle drops its reference at
    // the end of the statement.
    if (const GObjectPtr<GdkPixbuf> icon(pixbufFromRgba(s.icon)); icon)
        gtk_window_set_icon(w, icon.get());
    // Attached to the window here and handed to the menu bar later in setMenuBar.
    self->accelGroup_ = GObjectPtr<GtkAccelGroup>(gtk_accel_group_new());
    gtk_window_add_accel_group(w, self->accelGroup_.get());
    // Vertical box: setMenuBar puts the menu bar at its top, and createWebview fills the rest with
    // the web view.
    self->box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), self->box_);

    // Each handler gets the raw object as data; the destructor disconnects them by that pointer
    // before the widget is destroyed.
    g_signal_connect(window, "delete-event", G_CALLBACK(onDelete), self.get());
    g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), self.get());
    g_signal_connect(window, "configure-event", G_CALLBACK(onConfigure), self.get());
    g_signal_connect(window, "focus-in-event", G_CALLBACK(onFocusIn), self.get());
    g_signal_connect(window, "focus-out-event", G_CALLBACK(onFocusOut), self.get());
    g_signal_connect(window, "window-state-event", G_CALLBACK(onWindowState), self.get());
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(onScale), self.get());
    GtkSettings* settings = gtk_settings_get_default();
    // These connect to the process-wide default settings, which outlive the window, so the ids are
    // kept and disconnected in the destructor.
    self->themeHandlers_[0] =
        g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                         G_CALLBACK(onThemeSetting), self.get());
    self->themeHandlers_[1] = g_signal_connect(settings, "notify::gtk-theme-name",
                                               G_CALLBACK(onThemeSetting), self.get());

    // Maximize and fullscreen are requested before the window is shown, so it maps in that state.
    if (s.maximized) gtk_window_maximize(w);
    if (s.fullscreen) gtk_window_fullscreen(w);
    // Only the box's tree is shown here; the window itself is shown below, and only when the spec
    // asks for it to be visible.
    gtk_widget_show_all(self->box_);
    // The owner hears of the window before it can appear on screen.
    owner.windowOpened(*self);
    if (s.visible) gtk_widget_show(window);
    return std::unique_ptr<Window>(std::move(self));
}

GtkWindowImpl::~GtkWindowImpl() {
    // Told first, while every member is still intact.
    owner_.windowClosed(*this);
    GtkSettings* settings = gtk_settings_get_default();
    for (gulong id : themeHandlers_)
        if (id) g_signal_handler_disconnect(settings, id);
    // The web view and the menu bar go before the window widget is destroyed.
    webview_.reset();
    menuBar_.reset();
    if (window_) {
        // Disconnected first, so destroying the widget does not run onDestroy, and no destroyed
        // event is sent for a window torn down this way.
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
    }
}

gboolean GtkWindowImpl::onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    // With no closeRequested callback the close is allowed; otherwise the callback decides.
    bool allow = !self->events_.closeRequested || self->events_.closeRequested();
    // FALSE lets GTK go on and destroy the window; TRUE stops the delete.
    return allow ? FALSE : TRUE;
}

void GtkWindowImpl::onDestroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    // Cleared before the callback, so any method it calls sees the window as gone.
    self->window_ = nullptr;
    if (self->events_.destroyed) self->events_.destroyed();
}

gboolean GtkWindowImpl::onConfigure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    PixelSize size = self->innerSize();
    PixelPosition position = self->outerPosition();
    // The first configure always reports both size and position; later ones report only what
    // changed.
    bool first = !self->haveGeometry_;
    self->haveGeometry_ = true;
    if ((first || size != self->lastSize_) && self->events_.resized) self->events_.resized(size);
    if ((first || position != self->lastPosition_) && self->events_.moved)
        self->events_.moved(position);
    self->lastSize_ = size;
    self->lastPosition_ = position;
    // FALSE lets GTK handle the event as well.
    return FALSE;
}

gboolean GtkWindowImpl::onFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (self->events_.focusChanged) self->events_.focusChanged(true);
    return FALSE;
}

gboolean GtkWindowImpl::onFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (self->events_.focusChanged) self->events_.focusChanged(false);
    return FALSE;
}

gboolean GtkWindowImpl::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    // The only place the state flags are updated; the isFullscreen, isMinimized and isMaximized
    // queries read this copy, so they stay false until the first window-state event.
    static_cast<GtkWindowImpl*>(data)->state_ = event->new_window_state;
    return FALSE;
}

void GtkWindowImpl::onScale(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    // The size is read again here, so the listener gets it in physical pixels at the new scale.
    if (self->events_.scaleChanged)
        self->events_.scaleChanged(self->scaleFactor(), self->innerSize());
}

void GtkWindowImpl::onThemeSetting(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (self->events_.themeChanged) self->events_.themeChanged(self->theme());
}

std::string GtkWindowImpl::title() const {
    if (!window_) return {};
    const char* t = gtk_window_get_title(GTK_WINDOW(window_));
    return t ? t : "";
}

double GtkWindowImpl::scaleFactor() const {
    // 1.0 once the window is gone; GTK's own scale is always an integer.
    return window_ ? gtk_widget_get_scale_factor(window_) : 1.0;
}

PixelSize GtkWindowImpl::innerSize() const {
    if (!window_) return {};
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    int scale = gtk_widget_get_scale_factor(window_);
    return {physical(w, scale), physical(h, scale)};
}

PixelSize GtkWindowImpl::outerSize() const {
    if (!window_) return {};
    GdkWindow* gdk = gtk_widget_get_window(window_);
    // Before the window is realized there is no GdkWindow and so no frame, so the outer size falls
    // back to the inner size.
    if (!gdk) return innerSize();
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    int scale = gtk_widget_get_scale_factor(window_);
    return {physical(frame.width, scale), physical(frame.height, scale)};
}

PixelPosition GtkWindowImpl::innerPosition() const {
    if (!window_) return {};
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return {};
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    int scale = gtk_widget_get_scale_factor(window_);
    return {x * scale, y * scale};
}

PixelPosition GtkWindowImpl::outerPosition() const {
    if (!window_) return {};
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return {};
    GdkRectangle frame{};
    // The frame extents include the decorations, so this is the top-left of the frame, whereas
    // innerPosition is that of the client area.
    gdk_window_get_frame_extents(gdk, &frame);
    int scale = gtk_widget_get_scale_factor(window_);
    return {frame.x * scale, frame.y * scale};
}

bool GtkWindowImpl::isFullscreen() const {
    return state_ & GDK_WINDOW_STATE_FULLSCREEN;
}
bool GtkWindowImpl::isMinimized() const {
    return state_ & GDK_WINDOW_STATE_ICONIFIED;
}
bool GtkWindowImpl::isMaximized() const {
    return state_ & GDK_WINDOW_STATE_MAXIMIZED;
}
bool GtkWindowImpl::isFocused() const {
    // Active rather than merely visible: true only while the window holds the toplevel focus.
    return window_ && gtk_window_is_active(GTK_WINDOW(window_));
}
bool GtkWindowImpl::isDecorated() const {
    return window_ && gtk_window_get_decorated(GTK_WINDOW(window_));
}
bool GtkWindowImpl::isResizable() const {
    return window_ && gtk_window_get_resizable(GTK_WINDOW(window_));
}
bool GtkWindowImpl::isClosable() const {
    return window_ && gtk_window_get_deletable(GTK_WINDOW(window_));
}
bool GtkWindowImpl::isVisible() const {
    return window_ && gtk_widget_get_visible(window_);
}
bool GtkWindowImpl::isEnabled() const {
    return window_ && gtk_widget_get_sensitive(window_);
}

// Dark when the app prefers a dark theme or the theme name ends in a dark suffix: "Adwaita-dark"
// or "Adwaita:dark" gives Dark, plain "Adwaita" gives Light.
Theme GtkWindowImpl::theme() const {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean preferDark = FALSE;
    gchar* themeName = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name",
                 &themeName, nullptr);
    // g_object_get hands over a copy of the string, which this handle frees; the copy may be null.
    const GCharPtr owned(themeName);
    bool dark = preferDark;
    if (owned) {
        std::string_view name(owned.get());
        dark = dark || name.ends_with("-dark") || name.ends_with(":dark");
    }
    return dark ? Theme::Dark : Theme::Light;
}

std::optional<Monitor> GtkWindowImpl::currentMonitor() const {
    if (!window_) return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return std::nullopt;
    // The monitor that GDK finds overlapping the window most, on the default display.
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk);
    if (!monitor) return std::nullopt;
    return describeMonitor(monitor);
}

void GtkWindowImpl::requestClose() {
    // Goes through delete-event, so closeRequested can still refuse; destroy below skips that
    // step.
    if (window_) gtk_window_close(GTK_WINDOW(window_));
}

void GtkWindowImpl::destroy() {
    // Destroying the widget runs onDestroy, which clears window_ and reports destroyed.
    if (window_) gtk_widget_destroy(window_);
}

void GtkWindowImpl::maximize() {
    if (window_) gtk_window_maximize(GTK_WINDOW(window_));
}
void GtkWindowImpl::unmaximize() {
    if (window_) gtk_window_unmaximize(GTK_WINDOW(window_));
}
void GtkWindowImpl::minimize() {
    if (window_) gtk_window_iconify(GTK_WINDOW(window_));
}
void GtkWindowImpl::toggleFullscreen() {
    if (!window_) return;
    // Decided from the last window-state event, not from a live query.
    if (isFullscreen())
        gtk_window_unfullscreen(GTK_WINDOW(window_));
    else
        gtk_window_fullscreen(GTK_WINDOW(window_));
}

void GtkWindowImpl::setMenuBar(const MenuBarModel* menu) {
    if (!window_) return;
    // Any existing bar is dropped first, so a null model just removes it.
    menuBar_.reset();
    if (!menu) return;
    menuBar_ = std::make_unique<MenuBarView>(*menu, accelGroup_.get(), *this);
    gtk_box_pack_start(GTK_BOX(box_), menuBar_->widget(), FALSE, FALSE, 0);
    // Packed at the start and then moved to index 0, so it stays above the web view whichever was
    // added first.
    gtk_box_reorder_child(GTK_BOX(box_), menuBar_->widget(), 0);
    gtk_widget_show_all(menuBar_->widget());
}

void GtkWindowImpl::popupMenu(const MenuBarModel& menu, std::optional<PixelPosition> at) {
    if (!window_) return;
    showPopupMenu(menu, *this, at);
}

void GtkWindowImpl::ask(const std::string& question, const std::string& yes, const std::string& no,
                        std::function<void(bool)> answer) {
    // With no window the answer is no, given at once.
    if (!window_) return answer(false);
    // Modal over the window, and destroyed along with it.
    GtkWidget* dialog = gtk_message_dialog_new(
        GTK_WINDOW(window_), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.c_str());
    // No comes first, then yes; their responses map to false and true.
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), no.c_str(), GTK_RESPONSE_REJECT, yes.c_str(),
                           GTK_RESPONSE_ACCEPT, nullptr);
    // Answered once: by a button, or with no when the dialog goes unanswered.
    struct Pending {
        std::function<void(bool)> answer;
        void give(bool yes) {
            if (auto once = std::exchange(answer, nullptr)) once(yes);
        }
    };
    // Heap-owned and shared by both handlers below; it is deleted by the destroy-notify of the
    // second connection.
    auto* pending = new Pending{std::move(answer)};
    // A button answers and closes the dialog; any other response answers no.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer p) {
                         static_cast<Pending*>(p)->give(response == GTK_RESPONSE_ACCEPT);
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    // If the dialog is destroyed unanswered, by its own close or together with its parent, the
    // answer is no. After a button has answered, the exchange in give makes this call a no-op.
    // When the handler is dropped, the Pending is deleted.
    g_signal_connect_data(
        dialog, "destroy",
        G_CALLBACK(+[](GtkWidget*, gpointer p) { static_cast<Pending*>(p)->give(false); }), pending,
        [](gpointer p, GClosure*) { delete static_cast<Pending*>(p); }, GConnectFlags(0));
    gtk_widget_show(dialog);
}

Result<Webview*> GtkWindowImpl::createWebview(WebviewSpec spec) {
    if (!window_) return fail("window is gone");
    PENSLY_TRY_ASSIGN(webview_, GtkWebviewImpl::create(std::move(spec)));
    // Packed at the end with expand and fill, so it takes all the space the menu bar leaves.
    gtk_box_pack_end(GTK_BOX(box_), webview_->widget(), TRUE, TRUE, 0);
    gtk_widget_show(webview_->widget());
    // Keyboard input goes to the page from the start.
    gtk_widget_grab_focus(webview_->widget());
    return webview_.get();
}

} // namespace pensly::platform::gtk

namespace pensly::platform::gtk {

Webview* GtkWindowImpl::webviewForMenu() const {
    return webview_.get();
}

void GtkWindowImpl::showAbout(const std::string& name, const std::string& comments) {
    owner_.showAbout(name, comments);
}

GtkWidget* GtkWindowImpl::popupAnchor() const {
    // Menus are anchored to the web view when there is one, and to the window otherwise.
    return webview_ ? webview_->widget() : window_;
}

GdkEvent* GtkWindowImpl::heldPress() const {
    // Passes on the press the web view still holds, so a menu popped up on a press is not closed
    // by that press's release.
    return webview_ ? webview_->heldPress() : nullptr;
}

} // namespace pensly::platform::gtk
