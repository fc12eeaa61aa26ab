#pragma once
// A Host for bridge unit tests: records evaluated scripts, runs spawned and
// main-thread tasks when asked, and knows a fixed set of webview labels.
#include "bridge/host.h"

#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pensly::bridge::testing {

class FakeWebview : public platform::Webview {
public:
    explicit FakeWebview(std::string label) : label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    void evaluateScript(const std::string&) override {}
    std::string currentUrl() const override { return {}; }
    platform::PixelPosition position() const override { return {}; }
    platform::PixelSize size() const override { return {}; }
    void editingCommand(platform::EditingCommand) override {}
    void reload() override {}

private:
    std::string label_;
};

class FakeHost : public Host {
public:
    FakeHost() : main_("main") {}

    bool runOnMainThread(std::function<void()> task) override {
        {
            std::lock_guard lock(mutex_);
            if (deferMainThread_) {
                mainTasks_.push_back(std::move(task));
                return true;
            }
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
    platform::Window* window(const std::string&) override { return nullptr; }
    platform::Webview* webview(const std::string& label) override {
        return webviewGone_ || label != "main" ? nullptr : &main_;
    }
    platform::Backend& backend() override { throw std::logic_error("no backend in bridge tests"); }
    void exit(int) override {}
    void restart() override {}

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
    FakeWebview main_;
    bool webviewGone_ = false;
    bool deferMainThread_ = false;
    std::deque<std::function<void()>> tasks_;
    std::deque<std::function<void()>> mainTasks_;
    std::vector<std::pair<std::string, std::string>> scripts_;
};

} // namespace pensly::bridge::testing
