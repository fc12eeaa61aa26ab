#pragma once
// A Host for unit tests over the headless windowing layer: windows and
// webviews whose facts the test sets, a main thread that is the test's own
// thread (deferred, refusing or dropping tasks when a test says so), spawned
// tasks run when asked, and the scripts it was asked to evaluate.
#include "bridge/dispatcher.h"
#include "bridge/host.h"
#include "platform/headless/headless.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pensly::bridge {

// A family as one function, the way tests call it directly: false for a
// command not in its table.
using CommandHandler = std::function<bool(const std::string& command, Invocation& invocation)>;
inline CommandHandler handlerOf(CommandFamily family) {
    return [family = std::move(family)](const std::string& command, Invocation& call) {
        auto it = family.commands.find(command);
        if (it == family.commands.end()) return false;
        settle(call, it->second(call));
        return true;
    };
}

} // namespace pensly::bridge

namespace pensly::bridge::testing {

class FakeHost : public Host {
public:
    FakeHost() { addWindow("main"); }

    // A window with a webview of the same label. A close request is
    // answered "keep it open": tests look at the request itself.
    platform::headless::HeadlessWindow& addWindow(const std::string& label) {
        platform::WindowSpec spec;
        spec.label = label;
        spec.title = "Pensly";
        platform::WindowEvents events;
        events.closeRequested = [] { return false; };
        auto made = backend_.createWindow(std::move(spec), std::move(events));
        auto& window = static_cast<platform::headless::HeadlessWindow&>(**made);
        platform::WebviewSpec view;
        view.label = label;
        (void)window.createWebview(std::move(view));
        windows_[label] = std::move(*made);
        return window;
    }
    platform::headless::HeadlessWindow& windowNamed(const std::string& label) {
        return static_cast<platform::headless::HeadlessWindow&>(*windows_.at(label));
    }
    platform::headless::HeadlessWebview& webviewNamed(const std::string& label) {
        return *windowNamed(label).webview();
    }
    platform::headless::HeadlessBackend& headless() { return backend_; }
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
    // Main-thread tasks run so far.
    int mainThreadTasks = 0;

    // The test's thread runs the loop until the loop has ended.
    bool onLoopThread() const override {
        std::lock_guard lock(mutex_);
        return std::this_thread::get_id() == owner_ && !loopRefuses && !loopDrops;
    }

    bool runOnMainThread(std::function<void()> task) override {
        {
            std::lock_guard lock(mutex_);
            if (loopRefuses) return false;
            if (loopDrops) return true;
            if (deferMainThread_) {
                mainTasks_.push_back(std::move(task));
                return true;
            }
            ++mainThreadTasks;
        }
        task();
        return true;
    }
    // Holds main-thread tasks until runMainThread(), as a busy main loop would.
    void deferMainThread(bool defer) {
        std::lock_guard lock(mutex_);
        deferMainThread_ = defer;
    }
    void runMainThread() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (mainTasks_.empty()) return;
                task = std::move(mainTasks_.front());
                mainTasks_.pop_front();
                ++mainThreadTasks;
            }
            task();
        }
    }
    void spawn(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    void evaluateScript(const std::string& webviewLabel, std::string script) override {
        std::lock_guard lock(mutex_);
        scripts_.emplace_back(webviewLabel, std::move(script));
    }
    platform::Window* window(const std::string& label) override {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second.get();
    }
    platform::Webview* webview(const std::string& label) override {
        if (webviewGone_ || !windows_.contains(label)) return nullptr;
        return &webviewNamed(label);
    }
    platform::Backend& backend() override { return backend_; }
    void exit(int code) override { exits.push_back(code); }
    Result<void> restart() override { return ok(); }
    // The codes exit() was called with (main thread only).
    std::vector<int> exits;

    // Spawned tasks not run yet.
    std::size_t pendingTasks() const {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }
    // Runs spawned tasks until none is left.
    void runTasks() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    std::vector<std::pair<std::string, std::string>> scripts() const {
        std::lock_guard lock(mutex_);
        return scripts_;
    }
    void clearScripts() {
        std::lock_guard lock(mutex_);
        scripts_.clear();
    }
    void setWebviewGone(bool gone) { webviewGone_ = gone; }

private:
    mutable std::mutex mutex_;
    const std::thread::id owner_ = std::this_thread::get_id();
    // Declared before the windows, which leave it when they go.
    platform::headless::HeadlessBackend backend_;
    std::map<std::string, std::unique_ptr<platform::Window>> windows_;
    bool webviewGone_ = false;
    bool deferMainThread_ = false;
    std::deque<std::function<void()>> tasks_;
    std::deque<std::function<void()>> mainTasks_;
    std::vector<std::pair<std::string, std::string>> scripts_;
};

// What a handler did with one call.
struct Outcome {
    bool handled = false;
    std::optional<Reply> reply;

    // The reply as "ok <json>" or "error <json>", "none" without one.
    std::string text() const {
        if (!reply) return "none";
        return (reply->kind == Reply::Kind::Error ? "error " : "ok ") + reply->json;
    }
};

// Calls `handler` as the dispatcher would, from the caller's window and
// webview, then runs whatever it spawned.
inline Outcome invokeWithBody(const CommandHandler& handler, FakeHost& host,
                              const std::string& command, Body body,
                              const std::string& caller = "main") {
    Outcome out;
    auto slot = std::make_shared<std::optional<Reply>>();
    Invocation call;
    call.request.command = command;
    call.request.body = std::move(body);
    call.command = command;
    call.windowLabel = caller;
    call.webviewLabel = caller;
    call.responder = std::make_shared<Responder>([slot](Reply r) { *slot = r; });
    call.host = &host;
    out.handled = handler(command, call);
    host.runTasks();
    out.reply = *slot;
    return out;
}

inline Outcome invoke(const CommandHandler& handler, FakeHost& host, const std::string& command,
                      nlohmann::json args, const std::string& caller = "main") {
    return invokeWithBody(handler, host, command, Body(std::move(args)), caller);
}

} // namespace pensly::bridge::testing
