#include "app/app_shell.h"

#include "actions/relaunch.h"
#include "bridge/dispatcher.h"
#include "bridge/task_runner.h"
#include "bridge/transports.h"

#include <fmt/format.h>

#include <cstdio>
#include <unistd.h>

namespace pensly::app {

namespace {
// Enough workers for concurrent window queries, link launches and updater
// downloads without one long task starving the rest.
constexpr std::size_t taskRunnerThreads = 4;
} // namespace

AppShell::AppShell(AppBuilder builder, LaunchContext context,
                   std::unique_ptr<platform::Backend> backend)
    : builder_(std::move(builder)), context_(std::move(context)), backend_(std::move(backend)),
      tasks_(std::make_unique<bridge::TaskRunner>(taskRunnerThreads)) {}

AppShell::~AppShell() {
    tasks_->stop();
    std::lock_guard lock(registryMutex_);
    webviews_.clear();
    windows_.clear();
    retiredWindows_.clear();
}

void AppShell::freeRetiredWindows() {
    std::vector<std::unique_ptr<platform::Window>> retired;
    {
        std::lock_guard lock(registryMutex_);
        retired.swap(retiredWindows_);
    }
}

Result<std::unique_ptr<AppShell>> AppShell::build(AppBuilder builder, LaunchContext context,
                                                  std::unique_ptr<platform::Backend> backend) {
    if (!backend) return fail("no windowing backend");
    std::unique_ptr<AppShell> app(
        new AppShell(std::move(builder), std::move(context), std::move(backend)));
    bridge::OriginRules origin{app->context_.config.applicationBaseUrl(), {}};
    app->dispatcher_ =
        std::make_unique<bridge::Dispatcher>(*app, *app->context_.grantTable, origin);
    app->transports_ =
        std::make_unique<bridge::Transports>(*app->dispatcher_, app->builder_.bridgeKey);
    app->events_ = std::make_unique<bridge::EventBus>(
        *app, [raw = app.get()] { return raw->webviewLabels(); });
    // The built-in families come first; plugins follow in registration order.
    if (app->builder_.builtInFamilies) app->builder_.builtInFamilies(*app);
    // Until the setup hook installs the product's menu.
    app->appMenu_ = std::make_shared<platform::MenuBarModel>();
    PENSLY_TRY(app->setUpPlugins());
    return app;
}

Result<void> AppShell::setUpPlugins() {
    for (auto& plugin : builder_.plugins.all()) {
        registerFamily(plugin.family);
        if (!plugin.setup) continue;
        const auto& sections = context_.config.plugins;
        auto it = sections.find(plugin.family.name);
        nlohmann::json section = it == sections.end() ? nlohmann::json() : *it;
        if (auto setUp = plugin.setup(*this, section); !setUp)
            return fail(fmt::format("plugin {}: {}", plugin.family.name, setUp.error().message));
    }
    return ok();
}

int AppShell::run() {
    backend_->onTerminate([this] { terminate(); });
    backend_->onReopen([this](bool hasVisibleWindows) {
        RunEvent event;
        event.kind = RunEvent::Kind::Reopen;
        event.hasVisibleWindows = hasVisibleWindows;
        deliver(event);
    });
    backend_->onOpenUrls([this](std::vector<std::string> urls) {
        RunEvent event;
        event.kind = RunEvent::Kind::Opened;
        event.urls = std::move(urls);
        deliver(event);
    });
    loopThread_ = std::this_thread::get_id();
    int code = backend_->run([this] { onReady(); });
    loopThread_ = std::thread::id{};

    if (fatalReadyError_) {
        std::fprintf(stderr, "Failed to setup app: %s\n", fatalReadyError_->c_str());
        return 101;
    }
    finish();
    return exitCode_.value_or(code);
}

void AppShell::finish() {
    if (finished_) return;
    finished_ = true;
    RunEvent exitEvent;
    exitEvent.kind = RunEvent::Kind::Exit;
    deliver(exitEvent);
    cleanUp();
    if (restartOnExit_) endAfterRelaunch();
}

void AppShell::onReady() {
    setupRan_ = true;
    auto fatal = [this](const std::string& message) {
        fatalReadyError_ = message;
        backend_->quit(101);
    };
    for (const auto& settings : context_.config.windows) {
        if (!settings.create) continue;
        if (auto created = createWindow(settings); !created) return fatal(created.error().message);
    }
    if (builder_.setupHook) {
        auto hook = std::move(*builder_.setupHook);
        builder_.setupHook.reset();
        if (auto ran = hook(*this); !ran) return fatal(ran.error().message);
    }
    RunEvent ready;
    ready.kind = RunEvent::Kind::Ready;
    deliver(ready);
}

void AppShell::deliver(RunEvent& event) {
    for (auto& plugin : builder_.plugins.all())
        if (plugin.onRunEvent) plugin.onRunEvent(*this, event);
    if (builder_.runCallback) builder_.runCallback(*this, event);
}

void AppShell::requestExit(std::optional<int> code) {
    ExitRequestReply reply;
    RunEvent event;
    event.kind = RunEvent::Kind::ExitRequested;
    event.exitCode = code;
    event.reply = &reply;
    deliver(event);
    if (reply.prevented()) return;
    exitCode_ = code.value_or(0);
    backend_->quit(*exitCode_);
}

void AppShell::terminate() {
    // The system's terminate path: nothing may prevent it, and it ends with 0.
    exitCode_ = 0;
    backend_->quit(0);
    // A backend may end the process as soon as this returns (AppKit does,
    // and must, so that a logout goes on), so the exit sequence runs now.
    finish();
}

void AppShell::cleanUp() {
    for (auto& step : cleanupSteps_)
        step();
}

void AppShell::exit(int code) {
    if (backend_->post([this, code] { requestExit(code); })) return;
    // The loop is gone: clean up here and end at once.
    cleanUp();
    std::fflush(nullptr);
    _exit(code & 0xff);
}

Result<void> AppShell::restart() {
    // Started once: a second request while this one ends starts no second
    // instance.
    if (restartOnExit_) return ok();
    // The new instance starts now, so a failure is the caller's to hear; it
    // holds back until this process has ended.
    PENSLY_TRY(actions::relaunchProcess(builder_.launchArguments));
    restartOnExit_ = true;
    if (backend_->post([this] { requestExit(actions::restartExitCode); })) return ok();
    cleanUp();
    endAfterRelaunch();
}

void AppShell::endAfterRelaunch() {
    std::fflush(nullptr);
    _exit(0);
}

void AppShell::setAppMenu(std::shared_ptr<platform::MenuBarModel> menu) {
    if (menu) menu->activated = [this](const std::string& id) { menuActivated(id); };
    appMenu_ = std::move(menu);
    backend_->setApplicationMenu(appMenu_);
}

void AppShell::menuActivated(const std::string& id) {
    for (auto& handler : menuHandlers_)
        handler(id);
}

std::vector<std::string> AppShell::familyNames() const {
    return dispatcher_->families();
}

void AppShell::registerFamily(bridge::CommandFamily family) {
    // A plugin with no commands of its own claims no family name.
    if (family.commands.empty()) return;
    dispatcher_->registerFamily(std::move(family));
}

bool AppShell::runOnMainThread(std::function<void()> task) {
    return backend_->post(std::move(task));
}

bool AppShell::onLoopThread() const {
    return std::this_thread::get_id() == loopThread_.load();
}

void AppShell::spawn(std::function<void()> task) {
    tasks_->post(std::move(task));
}

void AppShell::evaluateScript(const std::string& webviewLabel, std::string script) {
    runOnMainThread([this, webviewLabel, script = std::move(script)] {
        if (auto* view = webview(webviewLabel)) view->evaluateScript(script);
    });
}

platform::Window* AppShell::window(const std::string& label) {
    std::lock_guard lock(registryMutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

platform::Webview* AppShell::webview(const std::string& label) {
    std::lock_guard lock(registryMutex_);
    auto it = webviews_.find(label);
    return it == webviews_.end() ? nullptr : it->second.second;
}

std::vector<std::string> AppShell::windowLabels() const {
    std::lock_guard lock(registryMutex_);
    std::vector<std::string> labels;
    for (const auto& [label, _] : windows_)
        labels.push_back(label);
    return labels;
}

std::vector<std::string> AppShell::webviewLabels() const {
    std::lock_guard lock(registryMutex_);
    std::vector<std::string> labels;
    for (const auto& [label, _] : webviews_)
        labels.push_back(label);
    return labels;
}

std::optional<std::string> AppShell::windowOfWebview(const std::string& webviewLabel) const {
    std::lock_guard lock(registryMutex_);
    auto it = webviews_.find(webviewLabel);
    if (it == webviews_.end()) return std::nullopt;
    return it->second.first;
}

void AppShell::documentCommitted(const std::string& webviewLabel) {
    // The document number moves first: a call of the old page still running
    // then finds it has gone and leaves nothing behind.
    dispatcher_->newDocument(webviewLabel);
    events_->dropWebview(webviewLabel);
    resources_.dropWebview(webviewLabel);
}

void AppShell::windowDestroyed(const std::string& label) {
    std::unique_ptr<platform::Window> gone;
    std::vector<std::string> goneViews;
    bool noneLeft = false;
    {
        std::lock_guard lock(registryMutex_);
        std::erase_if(webviews_, [&](const auto& entry) {
            if (entry.second.first != label) return false;
            goneViews.push_back(entry.first);
            return true;
        });
        if (auto it = windows_.find(label); it != windows_.end()) {
            gone = std::move(it->second);
            windows_.erase(it);
        }
        noneLeft = windows_.empty();
    }
    // What the pages of this window held goes with it.
    resources_.dropWindow(label);
    for (const auto& view : goneViews)
        resources_.dropWebview(view);
    // This runs inside the window's own destroy notification: free the
    // wrapper on a later turn of the loop, not under its own feet. A loop
    // that ends before that turn leaves it to the destructor.
    if (gone) {
        {
            std::lock_guard lock(registryMutex_);
            retiredWindows_.push_back(std::move(gone));
        }
        backend_->post([this] { freeRetiredWindows(); });
    }
    if (noneLeft) requestExit(std::nullopt);
}

} // namespace pensly::app
