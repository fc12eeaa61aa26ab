#include "platform/gtk/gtk_backend.h"

#include "platform/gtk/gpu.h"
#include "platform/gtk/monitor.h"

#include <fmt/format.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <csignal>

namespace pensly::platform {

namespace {

// With no session bus at all, GLib would start one for the X display
// (dbus-launch): the application registration, the accessibility bridge and
// WebKit's helper processes would each wait for it, and that bus and the
// services it starts would outlive the program. A desktop session always
// has a bus; without one the program runs as a single local instance.
void keepToTheSessionBus() {
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS")) return;
    if (const char* runtime = g_getenv("XDG_RUNTIME_DIR")) {
        const gtk::GCharPtr socket(g_build_filename(runtime, "bus", nullptr));
        if (g_file_test(socket.get(), G_FILE_TEST_EXISTS)) return; // GLib finds it there
    }
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
}

} // namespace

Result<std::unique_ptr<Backend>> createBackend() {
    keepToTheSessionBus();
    // Without a GPU the webview paints in CPU memory (no accelerated
    // compositing), and the software GL driver would only cost start-up:
    // GDK loads it to choose visuals for GL drawing that nothing here does,
    // and WebKit's DMA-BUF renderer, which shares GPU buffers between its
    // processes, loads it again before the first page can start. Settings of
    // the user's own win. WebKit also starts the GL driver in this process
    // only to ask it for a render node to hand to the web process (some
    // 10 MiB of driver and its compiler mapped here for the program's life);
    // naming one that cannot exist spares that, and the web process keeps
    // its own GL (WebGL, canvas) on the software driver as before.
    if (!gtk::haveRenderNode()) {
        g_setenv("GDK_GL", "disable", FALSE);
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
        g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null/no-render-node", FALSE);
    }
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    return std::unique_ptr<Backend>(std::make_unique<gtk::GtkBackend>());
}

namespace gtk {

GtkBackend::GtkBackend() = default;
GtkBackend::~GtkBackend() = default;

bool GtkBackend::handOffToRunningInstance(const std::string& applicationId) {
    // The X11 window class (both halves) and the Wayland app id then equal
    // the identifier, which is the desktop entry's name and StartupWMClass.
    g_set_prgname(applicationId.c_str());
    gdk_set_program_class(applicationId.c_str());
    if (application_ || !g_application_id_is_valid(applicationId.c_str())) return false;
    application_ = GObjectPtr<GtkApplication>(
        gtk_application_new(applicationId.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    g_signal_connect(application_.get(), "activate", G_CALLBACK(&GtkBackend::onActivate), this);
    // Without a session bus GLib registers the application as a local one.
    if (!g_application_register(G_APPLICATION(application_.get()), nullptr, nullptr)) {
        application_ = {};
        return false;
    }
    if (!g_application_get_is_remote(G_APPLICATION(application_.get()))) return false;
    // Asks the running instance to activate, waits until the request has
    // left, and lets go of the bus.
    g_application_run(G_APPLICATION(application_.get()), 0, nullptr);
    return true;
}

void GtkBackend::onActivate(GApplication* app, gpointer) {
    // Another launch: bring the window the user last used to the front.
    if (GtkWindow* window = gtk_application_get_active_window(GTK_APPLICATION(app)))
        gtk_window_present(window);
}

int GtkBackend::run(std::function<void()> onReady) {
    post(std::move(onReady));
    if (application_) {
        // Held, so that only quit() ends the loop, window or no window. On
        // its way out the application gives up its name on the bus, so that
        // a relaunch started after the loop becomes the running instance.
        g_application_hold(G_APPLICATION(application_.get()));
        g_application_run(G_APPLICATION(application_.get()), 0, nullptr);
    } else {
        gtk_main();
    }
    {
        std::lock_guard lock(mutex_);
        accepting_ = false;
        queue_.clear();
    }
    return exitCode_;
}

void GtkBackend::quit(int code) {
    {
        std::lock_guard lock(mutex_);
        if (!accepting_) return;
        accepting_ = false;
    }
    exitCode_ = code;
    if (application_)
        g_application_quit(G_APPLICATION(application_.get()));
    else
        gtk_main_quit();
}

bool GtkBackend::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (!accepting_) return false;
    queue_.push_back(std::move(task));
    if (!drainScheduled_) {
        drainScheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::drain, this, nullptr);
    }
    return true;
}

gboolean GtkBackend::drain(gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(self->mutex_);
        batch.swap(self->queue_);
        self->drainScheduled_ = false;
    }
    for (auto& task : batch) {
        // A task may have ended the loop; the rest are dropped with it.
        {
            std::lock_guard lock(self->mutex_);
            if (!self->accepting_) break;
        }
        task();
    }
    return G_SOURCE_REMOVE;
}

gboolean GtkBackend::onSignal(gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    if (self->terminate_) self->terminate_();
    return G_SOURCE_CONTINUE;
}

void GtkBackend::onTerminate(std::function<void()> handler) {
    terminate_ = std::move(handler);
    g_unix_signal_add(SIGTERM, &GtkBackend::onSignal, this);
    g_unix_signal_add(SIGINT, &GtkBackend::onSignal, this);
    g_unix_signal_add(SIGHUP, &GtkBackend::onSignal, this);
}

Result<std::unique_ptr<Window>> GtkBackend::createWindow(WindowSpec spec, WindowEvents events) {
    return GtkWindowImpl::create(*this, std::move(spec), std::move(events));
}

void GtkBackend::setApplicationMenu(std::shared_ptr<const MenuBarModel> menu) {
    if (menu && menu->menus.empty()) menu.reset();
    appMenu_ = std::move(menu);
    for (GtkWindowImpl* window : windows_)
        window->setMenuBar(appMenu_.get());
}

void GtkBackend::windowOpened(GtkWindowImpl& window) {
    windows_.push_back(&window);
    if (appMenu_) window.setMenuBar(appMenu_.get());
}

void GtkBackend::windowClosed(GtkWindowImpl& window) {
    std::erase(windows_, &window);
}

std::vector<Monitor> GtkBackend::monitors() const {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i)
        out.push_back(describeMonitor(gdk_display_get_monitor(display, i)));
    return out;
}

std::optional<Monitor> GtkBackend::primaryMonitor() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // X servers without RandR primaries (Xvfb) report none: the first is main.
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    return describeMonitor(monitor);
}

PointerPosition GtkBackend::cursorPosition() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return {};
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return {static_cast<double>(x) * scale, static_cast<double>(y) * scale};
}

std::string GtkBackend::engineVersion() const {
    return fmt::format("{}.{}.{}", WEBKIT_MAJOR_VERSION, WEBKIT_MINOR_VERSION,
                       WEBKIT_MICRO_VERSION);
}

void GtkBackend::showAbout(const std::string& name, const std::string& comments) {
    GtkWidget* dialog = gtk_about_dialog_new();
    gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), name.c_str());
    if (!comments.empty())
        gtk_about_dialog_set_comments(GTK_ABOUT_DIALOG(dialog), comments.c_str());
    gtk_about_dialog_set_logo_icon_name(GTK_ABOUT_DIALOG(dialog), nullptr);
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

} // namespace gtk
} // namespace pensly::platform
