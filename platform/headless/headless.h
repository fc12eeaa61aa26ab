#pragma once
// A windowing layer without a display, for unit tests: a deterministic event
// loop and windows/webviews that record what the shell does to them.
#include "platform/platform.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace pensly::platform::headless {

class HeadlessWebview final : public Webview {
public:
    explicit HeadlessWebview(WebviewSpec spec) : spec_(std::move(spec)) {}
    const std::string& label() const override { return spec_.label; }
    void evaluateScript(const std::string& script) override;
    std::string currentUrl() const override { return spec_.url; }
    PixelPosition position() const override { return at; }
    PixelSize size() const override { return extent; }
    void editingCommand(EditingCommand command) override;
    // A reload commits a new document of the same address at once.
    void reload() override {
        ++reloads;
        commitDocument(spec_.url);
    }

    WebviewSpec& spec() { return spec_; }
    // A new document committed (a navigation the test plays).
    void commitDocument(const std::string& url) {
        spec_.url = url;
        if (spec_.documentCommitted) spec_.documentCommitted(url);
    }
    std::vector<std::string> takeScripts();
    // What the webview reports, set by the test.
    PixelPosition at{0, 0};
    PixelSize extent{1280, 840};
    // What the shell did to it.
    std::vector<EditingCommand> editingCommands;
    int reloads = 0;

private:
    WebviewSpec spec_;
    std::mutex mutex_;
    std::vector<std::string> scripts_;
};

class HeadlessBackend;

class HeadlessWindow final : public Window {
public:
    // Its facts start from its WindowSpec, on a display of scale 1.
    HeadlessWindow(HeadlessBackend& backend, WindowSpec spec, WindowEvents events);
    ~HeadlessWindow() override;
    const std::string& label() const override { return spec_.label; }
    std::string title() const override { return titleText; }
    PixelSize innerSize() const override { return inner; }
    PixelSize outerSize() const override { return outer; }
    PixelPosition innerPosition() const override { return innerAt; }
    PixelPosition outerPosition() const override { return outerAt; }
    double scaleFactor() const override { return scale; }
    bool isFullscreen() const override { return fullscreen; }
    bool isMinimized() const override { return minimized; }
    bool isMaximized() const override { return maximized; }
    bool isFocused() const override { return focused; }
    bool isDecorated() const override { return decorated; }
    bool isResizable() const override { return resizable; }
    bool isMaximizable() const override { return maximizable; }
    bool isMinimizable() const override { return minimizable; }
    bool isClosable() const override { return closable; }
    bool isVisible() const override { return visible; }
    bool isEnabled() const override { return enabled; }
    bool isAlwaysOnTop() const override { return alwaysOnTop; }
    Theme theme() const override { return appearance; }
    std::optional<Monitor> currentMonitor() const override { return monitor; }
    // Counts the request, then closes unless the closeRequested event says no.
    void requestClose() override;
    void destroy() override;
    void maximize() override;
    void unmaximize() override;
    void minimize() override { minimized = true; }
    void toggleFullscreen() override { fullscreen = !fullscreen; }
    void setMenuBar(const MenuBarModel* menu) override;
    void popupMenu(const MenuBarModel& menu, std::optional<PixelPosition> at) override;
    // Records the question and answers with `answerYes`.
    void ask(const std::string& question, const std::string& yes, const std::string& no,
             std::function<void(bool)> answer) override;
    Result<Webview*> createWebview(WebviewSpec spec) override;

    WindowSpec& spec() { return spec_; }
    WindowEvents& events() { return events_; }
    HeadlessWebview* webview() { return webview_.get(); }

    // What the window reports; a test may set any of them.
    std::string titleText;
    PixelSize inner, outer;
    PixelPosition innerAt, outerAt;
    double scale = 1.0;
    bool fullscreen = false, minimized = false, maximized = false, focused = true, decorated = true,
         resizable = true, maximizable = true, minimizable = true, closable = true, visible = true,
         enabled = true, alwaysOnTop = false;
    Theme appearance = Theme::Light;
    std::optional<Monitor> monitor;

    // What the shell did to it.
    std::optional<MenuBarModel> menu;  // the bar as last set
    std::optional<MenuBarModel> popup; // the last popup and where it opened
    std::optional<PixelPosition> popupAt;
    std::vector<std::string> questions;
    bool answerYes = false;
    int closeRequests = 0, maximizeCalls = 0, unmaximizeCalls = 0;
    bool destroyed = false;

private:
    HeadlessBackend& backend_;
    WindowSpec spec_;
    WindowEvents events_;
    std::unique_ptr<HeadlessWebview> webview_;
};

class HeadlessBackend final : public Backend {
public:
    int run(std::function<void()> onReady) override;
    void quit(int code) override;
    bool post(std::function<void()> task) override;
    Result<std::unique_ptr<Window>> createWindow(WindowSpec spec, WindowEvents events) override;
    void setApplicationMenu(std::shared_ptr<const MenuBarModel> menu) override;
    void onTerminate(std::function<void()> handler) override { terminate_ = std::move(handler); }
    void onReopen(std::function<void(bool)> handler) override { reopen_ = std::move(handler); }
    void onOpenUrls(std::function<void(std::vector<std::string>)> handler) override {
        openUrls_ = std::move(handler);
    }
    std::vector<Monitor> monitors() const override { return displays; }
    // The first display, none without displays.
    std::optional<Monitor> primaryMonitor() const override;
    PointerPosition cursorPosition() const override { return cursor; }
    std::string engineVersion() const override { return "2.50.0"; }
    std::optional<std::string> applicationDisplayName() const override { return displayName; }
    void showAbout(const std::string& name, const std::string& comments) override;
    bool handOffToRunningInstance(const std::string& applicationId) override {
        instanceId = applicationId;
        return anotherInstanceRuns;
    }

    // Test controls.
    void sendTerminate() {
        post([this] {
            if (terminate_) terminate_();
        });
    }
    // A click on the Dock icon, and URLs handed over by the system, as the
    // loop delivers them.
    void sendReopen(bool hasVisibleWindows) {
        post([this, hasVisibleWindows] {
            if (reopen_) reopen_(hasVisibleWindows);
        });
    }
    void sendOpenUrls(std::vector<std::string> urls) {
        post([this, urls = std::move(urls)] {
            if (openUrls_) openUrls_(urls);
        });
    }
    // The displays, first the primary one, and the pointer; a test may set them.
    std::vector<Monitor> displays{defaultDisplay()};
    PointerPosition cursor{10, 20};
    // Windows created so far (owned by the shell; valid until destroyed).
    std::vector<HeadlessWindow*> windows;
    // The application menu as last set.
    std::shared_ptr<const MenuBarModel> appMenu;
    // Set to make the next createWindow fail.
    std::optional<std::string> failNextWindow;
    std::vector<std::string> aboutShown;
    // The application id given at start-up, and whether another process
    // claims to hold it already.
    std::string instanceId;
    bool anotherInstanceRuns = false;
    // The running application's name as the desktop reports it.
    std::optional<std::string> displayName;

private:
    friend class HeadlessWindow;
    static Monitor defaultDisplay();
    std::vector<HeadlessWindow*> live_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool accepting_ = true;
    int code_ = 0;
    std::function<void()> terminate_;
    std::function<void(bool)> reopen_;
    std::function<void(std::vector<std::string>)> openUrls_;
};

} // namespace pensly::platform::headless
