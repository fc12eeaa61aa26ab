#pragma once
// The application: NSApplication, its run loop and its delegate.
#include "platform/macos/webkit_imports.h"
#include "platform/platform.h"
#include "platform/task_queue.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

@class PenslyApplicationDelegate;

namespace pensly::platform::macos {

class MacWindow;

class MacBackend final : public Backend {
public:
    MacBackend();
    ~MacBackend() override;
    int run(std::function<void()> onReady) override;
    void quit(int code) override;
    bool post(std::function<void()> task) override;
    Result<std::unique_ptr<Window>> createWindow(WindowSpec spec, WindowEvents events) override;
    void setApplicationMenu(std::shared_ptr<const MenuBarModel> menu) override;
    void onTerminate(std::function<void()> handler) override;
    void onReopen(std::function<void(bool)> handler) override;
    void onOpenUrls(std::function<void(std::vector<std::string>)> handler) override;
    std::vector<Monitor> monitors() const override;
    std::optional<Monitor> primaryMonitor() const override;
    PointerPosition cursorPosition() const override;
    std::string engineVersion() const override;
    std::optional<std::string> applicationDisplayName() const override;
    void showAbout(const std::string& name, const std::string& comments) override;

    // The system asks the application to end (the Dock's Quit, logout).
    void systemTerminate();
    void reopen(bool hasVisibleWindows);
    void openUrls(std::vector<std::string> urls);

    // The menu bar shown while no window with a bar of its own is key.
    NSMenu* applicationMenu() const { return appMenu_; }
    void showMenuOf(MacWindow* window);
    void windowOpened(MacWindow& window);
    void windowClosed(MacWindow& window);

private:
    // Shared with the turn asked of the main dispatch queue, which may come
    // after the backend is gone, or never once the loop has ended.
    std::shared_ptr<TaskQueue> tasks_ = std::make_shared<TaskQueue>();
    std::atomic<int> exitCode_ = 0;
    std::function<void()> terminate_;
    std::function<void(bool)> reopen_;
    std::function<void(std::vector<std::string>)> openUrls_;
    std::shared_ptr<const MenuBarModel> appMenuModel_;
    NSMenu* appMenu_ = nil;
    PenslyApplicationDelegate* delegate_ = nil;
    // The dispatch sources that turn SIGTERM, SIGINT and SIGHUP into the
    // terminate handler's call on the main thread.
    NSMutableArray* signalSources_ = nil;
    std::vector<MacWindow*> windows_;
};

} // namespace pensly::platform::macos
