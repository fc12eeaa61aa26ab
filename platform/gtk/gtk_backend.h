/*
 * Declares the GTK implementation of Backend, which also serves as the WindowOwner its windows
 * report to. Tasks posted from any thread are queued under a mutex and run in batches on the main
 * loop. Whether a GtkApplication was registered decides whether run and quit use the application
 * loop or gtk_main.
 */
#pragma once
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_window.h"
#include "platform/platform.h"

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace pensly::platform::gtk {

class GtkBackend final : public Backend, public WindowOwner {
public:
    GtkBackend();
    ~GtkBackend() override;
    int run(std::function<void()> onReady) override;
    void quit(int code) override;
    bool post(std::function<void()> task) override;
    Result<std::unique_ptr<Window>> createWindow(WindowSpec spec, WindowEvents events) override;
    void setApplicationMenu(std::shared_ptr<const MenuBarModel> menu) override;
    void onTerminate(std::function<void()> handler) override;
    std::vector<Monitor> monitors() const override;
    std::optional<Monitor> primaryMonitor() const override;
    PointerPosition cursorPosition() const override;
    std::string engineVersion() const override;
    void showAbout(const std::string& name, const std::string& comments) override;
    bool handOffToRunningInstance(const std::string& applicationId) override;

    // WindowOwner: the application the windows belong to; null when running
    // on its own.
    GtkApplication* application() const override { return application_.get(); }
    // WindowOwner: live windows show the application menu.
    void windowOpened(GtkWindowImpl& window) override;
    void windowClosed(GtkWindowImpl& window) override;

private:
    static void onActivate(GApplication* app, gpointer self);

    static gboolean drain(gpointer self);
    static gboolean onSignal(gpointer self);

    // Guards queue_, accepting_ and drainScheduled_, which post may touch from other threads while
    // drain runs on the main loop.
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    // Cleared by quit and at the end of run; after that, post returns false and drain stops
    // partway through a batch.
    bool accepting_ = true;
    // Keeps at most one idle drain source pending, however many tasks are posted before it runs.
    bool drainScheduled_ = false;
    int exitCode_ = 0;
    std::function<void()> terminate_;
    // Empty until handOffToRunningInstance registers a local application, and reset to empty when
    // registration fails.
    GObjectPtr<GtkApplication> application_;
    std::shared_ptr<const MenuBarModel> appMenu_;
    // Raw pointers, added by windowOpened and removed by windowClosed, so a window must be closed
    // here before it is destroyed.
    std::vector<GtkWindowImpl*> windows_;
};

} // namespace pensly::platform::gtk
