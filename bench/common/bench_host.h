/*
 * Adapts one bare WebKitWebView to the bridge's webview and host interfaces so benchmarks can
 * drive the bridge without the shell. BenchHost sends main-thread work to the GTK main context,
 * sends spawned work to a TaskRunner built with 4, and sends every script evaluation, whatever its
 * label, to the one BenchWebview. Window lookups, geometry, editing and restart are inert, and
 * backend() aborts.
 */
#pragma once
// A webview and host for benchmarks that drive the bridge in a bare
// WebKitGTK window, without the rest of the shell.
#include "bridge/host.h"
#include "bridge/task_runner.h"
#include "platform/gtk/main_context.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace pensly::bench {

class BenchWebview final : public platform::Webview {
public:
    explicit BenchWebview(WebKitWebView* view) : view_(view) {}
    const std::string& label() const override { return label_; }
    // The size is passed explicitly, and there is no cancellable or callback, so results and
    // script exceptions are dropped.
    void evaluateScript(const std::string& script) override {
        webkit_web_view_evaluate_javascript(view_, script.data(), (gssize)script.size(), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
    std::string currentUrl() const override { return webkit_web_view_get_uri(view_); }
    platform::PixelPosition position() const override { return {}; }
    platform::PixelSize size() const override { return {}; }
    void editingCommand(platform::EditingCommand) override {}
    void reload() override {}

private:
    std::string label_ = "main";
    WebKitWebView* view_;
};

class BenchHost final : public bridge::Host {
public:
    // Holds the webview by reference, so the view must outlive the host.
    explicit BenchHost(BenchWebview& view) : view_(view), tasks_(4) {}
    // Stops the runner in the destructor body, before any member is destroyed.
    ~BenchHost() override { tasks_.stop(); }
    // Always reports success once the task is posted to the GTK main context.
    bool runOnMainThread(std::function<void()> task) override {
        platform::gtk::postToMain(std::move(task));
        return true;
    }
    // The benchmarks run the loop on the thread that made the host.
    bool onLoopThread() const override { return std::this_thread::get_id() == loopThread_; }
    void spawn(std::function<void()> task) override { tasks_.post(std::move(task)); }
    // The label is ignored. The script is moved into a task that captures this, so the host must
    // outlive queued tasks.
    void evaluateScript(const std::string&, std::string script) override {
        runOnMainThread([this, script = std::move(script)] { view_.evaluateScript(script); });
    }
    platform::Window* window(const std::string&) override { return nullptr; }
    platform::Webview* webview(const std::string& label) override {
        return label == "main" ? &view_ : nullptr;
    }
    // Aborts the process, so benchmarks must never reach for a backend.
    platform::Backend& backend() override { std::abort(); }
    // The exit code is ignored; leaving gtk_main hands control back to main().
    void exit(int) override { gtk_main_quit(); }
    Result<void> restart() override { return ok(); }

private:
    BenchWebview& view_;
    bridge::TaskRunner tasks_;
    // Captured at construction, so onLoopThread is true only on the creating thread.
    std::thread::id loopThread_ = std::this_thread::get_id();
};

} // namespace pensly::bench
