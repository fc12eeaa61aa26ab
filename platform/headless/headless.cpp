/*
 * Implements the platform with no display. Windows, web views and the backend record what is asked
 * of them in public fields and counters instead of drawing, and they answer questions from preset
 * values. The backend runs one task queue, guarded by a mutex and a condition variable, until quit
 * is called. Windows register with the backend on creation and unregister on destruction, so
 * application menus reach only live windows.
 */
#include "platform/headless/headless.h"

namespace pensly::platform {

// Any build that uses this file gets the headless backend.
Result<std::unique_ptr<Backend>> createBackend() {
    return std::unique_ptr<Backend>(std::make_unique<headless::HeadlessBackend>());
}

namespace headless {

void HeadlessWebview::evaluateScript(const std::string& script) {
    // Locked, so scripts can be queued from any thread and drained with takeScripts.
    std::lock_guard lock(mutex_);
    scripts_.push_back(script);
}

std::vector<std::string> HeadlessWebview::takeScripts() {
    std::lock_guard lock(mutex_);
    // Returns all queued scripts and leaves the queue empty.
    return std::exchange(scripts_, {});
}

void HeadlessWebview::editingCommand(EditingCommand command) {
    editingCommands.push_back(command);
}

// The outer size starts equal to the inner one, since there is no frame.
HeadlessWindow::HeadlessWindow(HeadlessBackend& backend, WindowSpec spec, WindowEvents events)
    : titleText(spec.title), inner{static_cast<std::uint32_t>(spec.width),
                                   static_cast<std::uint32_t>(spec.height)},
      outer(inner), decorated(spec.decorations), resizable(spec.resizable),
      maximizable(spec.maximizable), minimizable(spec.minimizable), closable(spec.closable),
      visible(spec.visible), alwaysOnTop(spec.alwaysOnTop), backend_(backend),
      spec_(std::move(spec)), events_(std::move(events)) {}

HeadlessWindow::~HeadlessWindow() {
    // Unregistered so that later application menus skip it; the windows list keeps the pointer.
    std::erase(backend_.live_, this);
}

void HeadlessWindow::requestClose() {
    // Every request is counted, whether it is refused or not.
    ++closeRequests;
    if (!events_.closeRequested || events_.closeRequested()) destroy();
}

void HeadlessWindow::destroy() {
    // Idempotent: destroyed fires at most once.
    if (destroyed) return;
    destroyed = true;
    if (events_.destroyed) events_.destroyed();
}

void HeadlessWindow::maximize() {
    ++maximizeCalls;
    maximized = true;
}

void HeadlessWindow::unmaximize() {
    ++unmaximizeCalls;
    maximized = false;
}

void HeadlessWindow::setMenuBar(const MenuBarModel* model) {
    if (model)
        menu = *model;
    else
        menu.reset();
}

void HeadlessWindow::popupMenu(const MenuBarModel& model, std::optional<PixelPosition> at) {
    popup = model;
    popupAt = at;
}

void HeadlessWindow::ask(const std::string& question, const std::string&, const std::string&,
                         std::function<void(bool)> answer) {
    questions.push_back(question);
    // Answered at once, from answerYes, on the caller's thread.
    answer(answerYes);
}

Result<Webview*> HeadlessWindow::createWebview(WebviewSpec spec) {
    webview_ = std::make_unique<HeadlessWebview>(std::move(spec));
    return webview_.get();
}

int HeadlessBackend::run(std::function<void()> onReady) {
    // onReady is queued first, so it is the first task to run.
    post(std::move(onReady));
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            // Wakes for a task or a quit; quit takes precedence, so tasks still queued at that
            // point are dropped, not run.
            wake_.wait(lock, [&] { return !queue_.empty() || !accepting_; });
            if (!accepting_) break;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // Run outside the lock, so a task may post more tasks or call quit.
        task();
    }
    std::lock_guard lock(mutex_);
    queue_.clear();
    return code_;
}

void HeadlessBackend::quit(int code) {
    std::lock_guard lock(mutex_);
    // Only the first quit sets the exit code.
    if (!accepting_) return;
    accepting_ = false;
    code_ = code;
    wake_.notify_all();
}

bool HeadlessBackend::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    // Refused once quitting has begun; false tells the caller the task will not run.
    if (!accepting_) return false;
    queue_.push_back(std::move(task));
    wake_.notify_all();
    return true;
}

Result<std::unique_ptr<Window>> HeadlessBackend::createWindow(WindowSpec spec,
                                                              WindowEvents events) {
    // A one-shot failure: the message is used once and then cleared.
    if (failNextWindow) {
        auto message = *failNextWindow;
        failNextWindow.reset();
        return fail(message);
    }
    auto window = std::make_unique<HeadlessWindow>(*this, std::move(spec), std::move(events));
    windows.push_back(window.get());
    live_.push_back(window.get());
    // New windows start with the current application menu.
    if (appMenu) window->setMenuBar(appMenu.get());
    return std::unique_ptr<Window>(std::move(window));
}

void HeadlessBackend::setApplicationMenu(std::shared_ptr<const MenuBarModel> menu) {
    // A menu with no menus in it counts as no menu.
    if (menu && menu->menus.empty()) menu.reset();
    appMenu = std::move(menu);
    for (HeadlessWindow* window : live_)
        window->setMenuBar(appMenu.get());
}

void HeadlessBackend::showAbout(const std::string& name, const std::string&) {
    aboutShown.push_back(name);
}

std::optional<Monitor> HeadlessBackend::primaryMonitor() const {
    if (displays.empty()) return std::nullopt;
    return displays.front();
}

Monitor HeadlessBackend::defaultDisplay() {
    Monitor m;
    m.name = "Headless";
    // 1920 by 1080 at the origin, with the work area equal to the whole screen.
    m.size = {1920, 1080};
    m.workAreaSize = {1920, 1080};
    m.logicalWidth = 1920;
    m.logicalHeight = 1080;
    return m;
}

} // namespace headless
} // namespace pensly::platform
