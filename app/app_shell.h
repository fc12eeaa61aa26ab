#pragma once
// The running application: owns the launch context, the plugins, the windows
// and webviews by label, and the run loop with its start-up and exit
// sequences.
#include "app/launch_context.h"
#include "app/plugin.h"
#include "app/run_event.h"
#include "bridge/event_bus.h"
#include "bridge/host.h"
#include "bridge/page_scripts.h"
#include "bridge/resource_table.h"
#include "platform/platform.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pensly::bridge {
class Dispatcher;
class TaskRunner;
struct Transports;
} // namespace pensly::bridge

namespace pensly::app {

using SetupHook = std::function<Result<void>(AppShell&)>;
using RunCallback = std::function<void(AppShell&, RunEvent&)>;

struct AppBuilder {
    bridge::BridgeScripts bridgeScripts;
    std::string bridgeKey;
    // Registers the built-in command families, before the plugins (start-up
    // gives registerBuiltInFamilies); a shell without it has only its
    // plugins' commands.
    std::function<void(AppShell&)> builtInFamilies;
    PluginRegistry plugins;
    std::optional<SetupHook> setupHook;
    RunCallback runCallback;
    std::vector<std::string> launchArguments; // program name first
};

class AppShell final : public bridge::Host {
public:
    // Builds the application: event loop, default menu, the built-in command
    // families and the plugins' setup, in that order.
    static Result<std::unique_ptr<AppShell>> build(AppBuilder builder, LaunchContext context,
                                                   std::unique_ptr<platform::Backend> backend);
    ~AppShell() override;

    // Enters the event loop; returns the process's exit status once the exit
    // sequence has run.
    int run();

    // bridge::Host
    bool runOnMainThread(std::function<void()> task) override;
    bool onLoopThread() const override;
    void spawn(std::function<void()> task) override;
    void evaluateScript(const std::string& webviewLabel, std::string script) override;
    platform::Window* window(const std::string& label) override;
    platform::Webview* webview(const std::string& label) override;
    platform::Backend& backend() override { return *backend_; }
    void exit(int code) override;
    Result<void> restart() override;

    const LaunchContext& context() const { return context_; }
    const bridge::BridgeScripts& bridgeScripts() const { return builder_.bridgeScripts; }
    bridge::Dispatcher& dispatcher() { return *dispatcher_; }
    bool setupRan() const { return setupRan_; }
    std::vector<std::string> windowLabels() const;
    std::vector<std::string> webviewLabels() const;
    bridge::EventBus& events() { return *events_; }
    // The label of the window that holds a webview.
    std::optional<std::string> windowOfWebview(const std::string& webviewLabel) const;

    // Creates a configured window with its webview (main thread).
    Result<void> createWindow(const config::MainWindowSettings& settings);

    // The application menu: the backend shows it; activations of its custom
    // items go to the menu-event handlers (main thread).
    void setAppMenu(std::shared_ptr<platform::MenuBarModel> menu);
    std::shared_ptr<platform::MenuBarModel> appMenu() const { return appMenu_; }
    void onMenuEvent(std::function<void(const std::string& id)> handler) {
        menuHandlers_.push_back(std::move(handler));
    }
    void menuActivated(const std::string& id);

    // Names of the registered command families.
    std::vector<std::string> familyNames() const;
    // The one way a command family (built-in or a plugin's) reaches the
    // dispatcher.
    void registerFamily(bridge::CommandFamily family);

    // The resource tables of the application, its windows and its webviews.
    bridge::Resources& resources() { return resources_; }

    // A new document committed in the webview (main thread): what the one
    // before asked the shell to keep goes with it, its event subscriptions
    // (an old close-requested one would keep the window from closing), the
    // channel bodies parked for it, replies still on their way to it, and
    // the resources it held, which no later document can name.
    void documentCommitted(const std::string& webviewLabel);

    // Observers of the clean-up step (resource tables register here).
    void onCleanup(std::function<void()> step) { cleanupSteps_.push_back(std::move(step)); }

private:
    AppShell(AppBuilder builder, LaunchContext context, std::unique_ptr<platform::Backend> backend);
    Result<void> setUpPlugins();
    void onReady();
    void requestExit(std::optional<int> code);
    void terminate();
    // The exit event, the clean-up and a pending restart; once.
    void finish();
    void deliver(RunEvent& event);
    void cleanUp();
    void windowDestroyed(const std::string& label);
    void freeRetiredWindows();
    // The relaunched instance has started: this one ends with status 0.
    [[noreturn]] void endAfterRelaunch();

    AppBuilder builder_;
    LaunchContext context_;
    std::unique_ptr<platform::Backend> backend_;
    std::unique_ptr<bridge::TaskRunner> tasks_;
    std::unique_ptr<bridge::Dispatcher> dispatcher_;
    std::unique_ptr<bridge::Transports> transports_;
    std::unique_ptr<bridge::EventBus> events_;

    mutable std::mutex registryMutex_;
    std::map<std::string, std::unique_ptr<platform::Window>> windows_;
    // Destroyed windows whose wrappers wait for a later turn of the loop.
    std::vector<std::unique_ptr<platform::Window>> retiredWindows_;
    std::map<std::string, std::pair<std::string, platform::Webview*>>
        webviews_; // label -> (window, view)

    bridge::Resources resources_;
    std::vector<std::function<void()>> cleanupSteps_;
    std::shared_ptr<platform::MenuBarModel> appMenu_;
    std::vector<std::function<void(const std::string&)>> menuHandlers_;
    // The thread running the event loop, while it runs.
    std::atomic<std::thread::id> loopThread_{};
    std::atomic<bool> setupRan_{false};
    std::atomic<bool> restartOnExit_{false};
    bool finished_ = false;
    std::optional<int> exitCode_;
    std::optional<std::string> fatalReadyError_;
};

} // namespace pensly::app
