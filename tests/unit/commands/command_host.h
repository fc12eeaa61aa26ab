/*
 * CommandHost owns one FakeWindow and one FakeWebview under each label; addWindow makes both, and
 * the constructor starts with "main" and puts the built-in and side displays in the backend. The
 * bridge reaches these objects through window(), webview() and backend(), and window() and
 * webview() return null for an unknown label. invokeWithBody fills an Invocation whose window and
 * webview share the caller's label and calls the handler. It then drains the tasks the handler
 * spawned, and only after that reads the reply the responder captured into an Outcome.
 * runOnMainThread runs its task inline unless loopRefuses or loopDrops stand for an event loop
 * that has ended.
 */
#pragma once
// A Host for command family tests: windows and webviews whose every fact is
// set by the test, monitors of the test's choosing, and a main thread that
// is the test's own thread unless a test stops it.
#include "bridge/dispatcher.h"
#include "bridge/host.h"
#include "platform/platform.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pensly::commands::testing {

// Apart from its label, the webview's only facts are its public position and size fields; script,
// editing and reload calls do nothing.
class FakeWebview final : public platform::Webview {
public:
    explicit FakeWebview(std::string label) : label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    void evaluateScript(const std::string&) override {}
    std::string currentUrl() const override { return {}; }
    platform::PixelPosition position() const override { return position_; }
    platform::PixelSize size() const override { return size_; }
    void editingCommand(platform::EditingCommand) override {}
    void reload() override {}

    // With the window's inner height of 1680, a webview at y 56 with height 1624 reaches exactly
    // to the bottom (56 + 1624 = 1680), across the full 2560 width.
    platform::PixelPosition position_{0, 56};
    platform::PixelSize size_{2560, 1624};

private:
    std::string label_;
};

// Each getter returns a public field the test may set, and each action only flips a field or
// counts a call. Nothing here removes the window from the host's map.
class FakeWindow final : public platform::Window {
public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    std::string title() const override { return title_; }
    platform::PixelSize innerSize() const override { return inner; }
    platform::PixelSize outerSize() const override { return outer; }
    platform::PixelPosition innerPosition() const override { return innerAt; }
    platform::PixelPosition outerPosition() const override { return outerAt; }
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
    platform::Theme theme() const override { return theme_; }
    std::optional<platform::Monitor> currentMonitor() const override { return monitor; }
    // requestClose only counts calls, and destroy only sets a flag, so a test can tell which of
    // the two a command used.
    void requestClose() override { ++closeRequests; }
    void destroy() override { destroyed = true; }
    // Maximize and unmaximize count their calls as well as setting the flag, so a repeated call
    // can be told apart from none.
    void maximize() override {
        ++maximizeCalls;
        maximized = true;
    }
    void unmaximize() override {
        ++unmaximizeCalls;
        maximized = false;
    }
    void minimize() override { minimized = true; }
    void toggleFullscreen() override { fullscreen = !fullscreen; }
    void setMenuBar(const platform::MenuBarModel*) override {}
    void popupMenu(const platform::MenuBarModel&, std::optional<platform::PixelPosition>) override {
    }
    // ask calls back with false before it returns, so a handler waiting on the answer proceeds
    // within the same call.
    void ask(const std::string&, const std::string&, const std::string&,
             std::function<void(bool)> answer) override {
        answer(false);
    }
    Result<platform::Webview*> createWebview(platform::WebviewSpec) override {
        return fail("not in these tests");
    }

    std::string title_ = "Pensly";
    // The outer frame is 56 pixels taller than the inner area (1736 − 1680) and starts 56 pixels
    // higher (156 − 100), at the same x and width. At scale 2 the inner area is 1280 x 840
    // logical.
    platform::PixelSize inner{2560, 1680};
    platform::PixelSize outer{2560, 1736};
    platform::PixelPosition innerAt{40, 156};
    platform::PixelPosition outerAt{40, 100};
    double scale = 2.0;
    bool fullscreen = false, minimized = false, maximized = false, focused = true, decorated = true,
         resizable = true, maximizable = true, minimizable = true, closable = true, visible = true,
         enabled = true, alwaysOnTop = false;
    platform::Theme theme_ = platform::Theme::Light;
    // Empty by default, so currentMonitor answers none unless a test sets a monitor.
    std::optional<platform::Monitor> monitor;
    int closeRequests = 0, maximizeCalls = 0, unmaximizeCalls = 0;
    bool destroyed = false;

private:
    std::string label_;
};

// run returns 0 without calling its argument, and post accepts nothing. Main-thread work in these
// tests therefore goes through CommandHost::runOnMainThread rather than this backend.
class FakeBackend final : public platform::Backend {
public:
    int run(std::function<void()>) override { return 0; }
    void quit(int) override {}
    bool post(std::function<void()>) override { return false; }
    Result<std::unique_ptr<platform::Window>> createWindow(platform::WindowSpec,
                                                           platform::WindowEvents) override {
        return fail("not in these tests");
    }
    void setApplicationMenu(std::shared_ptr<const platform::MenuBarModel>) override {}
    void onTerminate(std::function<void()>) override {}
    std::vector<platform::Monitor> monitors() const override { return monitors_; }
    // Returns the first entry, or none for an empty list. CommandHost puts the built-in display
    // first.
    std::optional<platform::Monitor> primaryMonitor() const override {
        if (monitors_.empty()) return std::nullopt;
        return monitors_.front();
    }
    platform::PointerPosition cursorPosition() const override { return cursor; }
    std::string engineVersion() const override { return "2.50.6"; }
    void showAbout(const std::string&, const std::string&) override {}

    std::vector<platform::Monitor> monitors_;
    // A fractional x and a negative y, so whether a command rounds or drops the sign shows up in
    // its reply.
    platform::PointerPosition cursor{301.5, -12.25};
};

// A built-in display of 1440 x 900 points at scale 2, and a second one of
// 1920 x 1080 at scale 1 to its left.
inline platform::Monitor builtInDisplay() {
    platform::Monitor m;
    m.name = "Built-in Display";
    m.size = {2880, 1800};
    m.position = {0, 0};
    // The work area starts 50 pixels down and is 50 pixels shorter (1800 − 1750), leaving a
    // 50-pixel strip at the top. The logical size is the physical size halved at scale 2: 2880 / 2
    // = 1440.
    m.workAreaPosition = {0, 50};
    m.workAreaSize = {2880, 1750};
    m.scaleFactor = 2.0;
    m.logicalX = 0;
    m.logicalY = 0;
    m.logicalWidth = 1440;
    m.logicalHeight = 900;
    return m;
}

inline platform::Monitor sideDisplay() {
    // No name is set, so it keeps the Monitor default.
    platform::Monitor m;
    m.size = {1920, 1080};
    // x −1920 puts this display's right edge at 0, touching the built-in display's left edge, and
    // its top sits 180 pixels higher. The work area is 40 pixels shorter at the bottom (1080 −
    // 1040), and at scale 1 its logical values equal its physical ones.
    m.position = {-1920, -180};
    m.workAreaPosition = {-1920, -180};
    m.workAreaSize = {1920, 1040};
    m.scaleFactor = 1.0;
    m.logicalX = -1920;
    m.logicalY = -180;
    m.logicalWidth = 1920;
    m.logicalHeight = 1080;
    return m;
}

class CommandHost final : public bridge::Host {
public:
    CommandHost() {
        addWindow("main");
        backend_.monitors_ = {builtInDisplay(), sideDisplay()};
    }

    // A label already in use gets a new window and webview. The old objects are destroyed, and
    // references from earlier calls to addWindow, windowNamed or webviewNamed then dangle.
    FakeWindow& addWindow(const std::string& label) {
        windows_[label] = std::make_unique<FakeWindow>(label);
        webviews_[label] = std::make_unique<FakeWebview>(label);
        return *windows_[label];
    }
    // map::at throws std::out_of_range for an unknown label, whereas window() and webview() return
    // null.
    FakeWindow& windowNamed(const std::string& label) { return *windows_.at(label); }
    FakeWebview& webviewNamed(const std::string& label) { return *webviews_.at(label); }
    FakeBackend& fakeBackend() { return backend_; }
    // Labels come back in the map's sorted order, not the order in which they were added.
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const auto& [label, _] : windows_)
            out.push_back(label);
        return out;
    }

    // The loop has ended: it refuses new tasks.
    bool loopRefuses = false;
    // The loop took the task but ended before running it.
    bool loopDrops = false;
    int mainThreadTasks = 0;

    // loopRefuses is checked first, so it wins when both flags are set. With loopDrops the task is
    // accepted but never run and not counted, so a reply it would send never arrives.
    // mainThreadTasks counts only tasks that actually ran.
    bool runOnMainThread(std::function<void()> task) override {
        if (loopRefuses) return false;
        if (loopDrops) return true;
        ++mainThreadTasks;
        task();
        return true;
    }
    // Spawned tasks only queue here; nothing runs until runTasks.
    void spawn(std::function<void()> task) override { spawned_.push_back(std::move(task)); }
    void evaluateScript(const std::string&, std::string) override {}
    platform::Window* window(const std::string& label) override {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second.get();
    }
    platform::Webview* webview(const std::string& label) override {
        auto it = webviews_.find(label);
        return it == webviews_.end() ? nullptr : it->second.get();
    }
    platform::Backend& backend() override { return backend_; }
    void exit(int) override {}
    void restart() override {}

    std::size_t pendingTasks() const { return spawned_.size(); }
    // The task is moved out and popped before it runs, so it may spawn more. Those are appended
    // and run in the same call, and the loop ends only once the queue is empty.
    void runTasks() {
        while (!spawned_.empty()) {
            auto task = std::move(spawned_.front());
            spawned_.pop_front();
            task();
        }
    }

private:
    FakeBackend backend_;
    std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
    std::map<std::string, std::unique_ptr<FakeWebview>> webviews_;
    std::deque<std::function<void()>> spawned_;
};

// What a handler did with one call.
struct Outcome {
    bool handled = false;
    std::optional<bridge::Reply> reply;

    // The reply as "ok <json>" or "error <json>", "none" without one.
    std::string text() const {
        if (!reply) return "none";
        return (reply->kind == bridge::Reply::Kind::Error ? "error " : "ok ") + reply->json;
    }
};

// Calls `handler` as the dispatcher would, from the caller's window and
// webview, then runs whatever it spawned.
inline Outcome invokeWithBody(const bridge::CommandHandler& handler, CommandHost& host,
                              const std::string& command, bridge::Body body,
                              const std::string& caller = "main") {
    Outcome out;
    // The responder keeps its own copy of the shared pointer, so the slot lives as long as the
    // responder does. A second reply overwrites the first, so the Outcome shows the last reply
    // sent.
    auto slot = std::make_shared<std::optional<bridge::Reply>>();
    bridge::Invocation call;
    call.request.command = command;
    call.request.body = std::move(body);
    // The command goes both into the request and into call.command, and the caller label serves as
    // both window and webview, as a dispatched call from a single-webview window would have.
    call.command = command;
    call.windowLabel = caller;
    call.webviewLabel = caller;
    call.responder = std::make_shared<bridge::Responder>([slot](bridge::Reply r) { *slot = r; });
    call.host = &host;
    // handled is the handler's own return value. The reply is read only after runTasks, so replies
    // sent from spawned work are included, while a reply never sent reads as "none".
    out.handled = handler(command, call);
    host.runTasks();
    out.reply = *slot;
    return out;
}

inline Outcome invoke(const bridge::CommandHandler& handler, CommandHost& host,
                      const std::string& command, nlohmann::json args,
                      const std::string& caller = "main") {
    // Wraps the JSON arguments as the request body; otherwise identical to invokeWithBody.
    return invokeWithBody(handler, host, command, bridge::Body(std::move(args)), caller);
}

} // namespace pensly::commands::testing
