#include "platform/headless/headless.h"

namespace pensly::platform {

std::unique_ptr<Backend> createBackend() { return std::make_unique<headless::HeadlessBackend>(); }

namespace headless {

void HeadlessWebview::evaluateScript(const std::string& script) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(script);
}

std::vector<std::string> HeadlessWebview::takeScripts() {
    std::lock_guard lock(mutex_);
    return std::exchange(scripts_, {});
}

void HeadlessWebview::editingCommand(const std::string& command) {
    editingCommands.push_back(command);
}

void HeadlessWindow::requestClose() {
    if (!events_.closeRequested || events_.closeRequested()) destroy();
}

void HeadlessWindow::destroy() {
    if (destroyed) return;
    destroyed = true;
    if (events_.destroyed) events_.destroyed();
}

void HeadlessWindow::setMenuBar(const MenuBarModel* model) {
    if (model)
        menu = *model;
    else
        menu.reset();
}

void HeadlessWindow::popupMenu(const MenuBarModel&, std::optional<PixelPosition>) {}

Result<Webview*> HeadlessWindow::createWebview(WebviewSpec spec) {
    webview_ = std::make_unique<HeadlessWebview>(std::move(spec));
    return webview_.get();
}

int HeadlessBackend::run(std::function<void()> onReady) {
    post(std::move(onReady));
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !queue_.empty() || !accepting_; });
            if (!accepting_) break;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
    std::lock_guard lock(mutex_);
    running_ = false;
    queue_.clear();
    return code_;
}

void HeadlessBackend::quit(int code) {
    std::lock_guard lock(mutex_);
    if (!accepting_) return;
    accepting_ = false;
    code_ = code;
    wake_.notify_all();
}

bool HeadlessBackend::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (!accepting_) return false;
    queue_.push_back(std::move(task));
    wake_.notify_all();
    return true;
}

Result<std::unique_ptr<Window>> HeadlessBackend::createWindow(WindowSpec spec, WindowEvents events) {
    if (failNextWindow) {
        auto message = *failNextWindow;
        failNextWindow.reset();
        return fail(message);
    }
    auto window = std::make_unique<HeadlessWindow>(std::move(spec), std::move(events));
    windows.push_back(window.get());
    return std::unique_ptr<Window>(std::move(window));
}

void HeadlessBackend::showAbout(const std::string& name, const std::string&) {
    aboutShown.push_back(name);
}

Monitor HeadlessBackend::monitor() {
    Monitor m;
    m.name = "Headless";
    m.size = {1920, 1080};
    m.workAreaSize = {1920, 1080};
    m.logicalWidth = 1920;
    m.logicalHeight = 1080;
    return m;
}

} // namespace headless
} // namespace pensly::platform
