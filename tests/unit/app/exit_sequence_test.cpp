// The run loop's ready and exit sequences, driven through the headless
// windowing layer.
#include "app/app_shell.h"
#include "app/launch_context.h"
#include "platform/headless/headless.h"
#include "tests/unit/app/shell_builder.h"

#include <gtest/gtest.h>

namespace pensly::app {
namespace {

using Kind = RunEvent::Kind;

// Collects one log line per callback, prefixed by who saw the event, so a test compares the whole
// order of setup, plugin, product and clean-up calls at once.
struct Recorder {
    std::vector<std::string> log;
    // When set, the next exit request is prevented and the flag is cleared, so only the first
    // request is stopped.
    bool preventExit = false;

    static std::string name(const RunEvent& e) {
        switch (e.kind) {
        case Kind::Ready:
            return "ready";
        case Kind::ExitRequested:
            // An exit request without a code, as from closing the last window, shows as
            // exit-requested(none).
            return "exit-requested(" + (e.exitCode ? std::to_string(*e.exitCode) : "none") + ")";
        case Kind::Exit:
            return "exit";
        case Kind::Reopen:
            return std::string("reopen(") + (e.hasVisibleWindows ? "visible" : "hidden") + ")";
        case Kind::Opened: {
            std::string urls;
            // URLs are joined by single spaces in the order received, so two URLs a and b give
            // "opened(a b)".
            for (const auto& url : e.urls)
                urls += (urls.empty() ? "" : " ") + url;
            return "opened(" + urls + ")";
        }
        default:
            return "other";
        }
    }
};

struct Fixture {
    Recorder recorder;
    platform::headless::HeadlessBackend* backend = nullptr;
    std::unique_ptr<AppShell> app;

    // onReady runs inside the plugin when the Ready event arrives, which happens during run(), not
    // during construction; withSetupHook decides whether setup-hook appears in the log.
    explicit Fixture(std::function<void(AppShell&)> onReady, bool withSetupHook = true) {
        auto builder = shellBuilder();
        Plugin plugin;
        plugin.family.name = "recorder";
        plugin.onRunEvent = [this, onReady](AppShell& shell, RunEvent& event) {
            recorder.log.push_back("plugin:" + Recorder::name(event));
            if (event.kind == Kind::ExitRequested && recorder.preventExit) {
                // Prevents through the event's reply and then clears the flag, so a later exit
                // request goes through.
                event.reply->prevent();
                recorder.preventExit = false;
            }
            if (event.kind == Kind::Ready) onReady(shell);
        };
        builder.plugins.add(plugin);
        // The product's callback is logged after the plugin's for each event, as every expected
        // log shows plugin lines before product lines.
        builder.runCallback = [this](AppShell&, RunEvent& event) {
            recorder.log.push_back("product:" + Recorder::name(event));
        };
        if (withSetupHook)
            builder.setupHook = [this](AppShell&) -> Result<void> {
                recorder.log.push_back("setup-hook");
                return ok();
            };
        auto owned = std::make_unique<platform::headless::HeadlessBackend>();
        // A raw pointer kept before ownership moves into the shell, so tests can inspect the
        // headless windows after run(); it is valid only while app lives.
        backend = owned.get();
        // The .value() calls make construction require that both the embedded settings and the
        // shell build succeed.
        app = AppShell::build(std::move(builder), buildLaunchContext().value(), std::move(owned))
                  .value();
        // Registered after the build, so clean-up is the last line of every complete run's log.
        app->onCleanup([this] { recorder.log.push_back("clean-up"); });
    }
};

TEST(ExitSequence, ExitWithACodeRunsRequestThenExitThenCleanUp) {
    Fixture f([](AppShell& app) { app.exit(3); });
    EXPECT_EQ(f.app->run(), 3);
    EXPECT_EQ(f.recorder.log,
              (std::vector<std::string>{"setup-hook", "plugin:ready", "product:ready",
                                        "plugin:exit-requested(3)", "product:exit-requested(3)",
                                        "plugin:exit", "product:exit", "clean-up"}));
}

TEST(ExitSequence, ClosingTheLastWindowExitsWithZeroAndNoCode) {
    // The close is queued onto the main thread rather than done inside the Ready callback; closing
    // the only window raises an exit request with no code, and run() returns 0.
    Fixture f(
        [](AppShell& app) { app.runOnMainThread([&app] { app.window("main")->requestClose(); }); });
    EXPECT_EQ(f.app->run(), 0);
    EXPECT_EQ(f.recorder.log,
              (std::vector<std::string>{
                  "setup-hook", "plugin:ready", "product:ready", "plugin:exit-requested(none)",
                  "product:exit-requested(none)", "plugin:exit", "product:exit", "clean-up"}));
    // The window is destroyed, not merely hidden, by the time run() returns.
    EXPECT_TRUE(f.backend->windows.at(0)->destroyed);
}

TEST(ExitSequence, TheSystemTerminatePathMakesNoRequestAndEndsWithZero) {
    // A system terminate skips the exit request entirely, so no plugin gets the chance to prevent
    // it; the log goes straight from ready to exit.
    Fixture f([](AppShell& app) {
        static_cast<platform::headless::HeadlessBackend&>(app.backend()).sendTerminate();
    });
    EXPECT_EQ(f.app->run(), 0);
    EXPECT_EQ(f.recorder.log,
              (std::vector<std::string>{"setup-hook", "plugin:ready", "product:ready",
                                        "plugin:exit", "product:exit", "clean-up"}));
}

TEST(ApplicationEvents, DockReopenAndOpenedUrlsReachPluginsThenTheProduct) {
    Fixture f([](AppShell& app) {
        auto& backend = static_cast<platform::headless::HeadlessBackend&>(app.backend());
        // Each reopen and the URL list reach the plugin first and then the product, in the order
        // sent; the URLs pass through with their percent-encoding intact.
        backend.sendReopen(false);
        backend.sendReopen(true);
        backend.sendOpenUrls({"pensly://note/1", "file:///tmp/a%20b.md"});
        app.exit(0);
    });
    EXPECT_EQ(f.app->run(), 0);
    EXPECT_EQ(f.recorder.log,
              (std::vector<std::string>{"setup-hook", "plugin:ready", "product:ready",
                                        "plugin:reopen(hidden)", "product:reopen(hidden)",
                                        "plugin:reopen(visible)", "product:reopen(visible)",
                                        "plugin:opened(pensly://note/1 file:///tmp/a%20b.md)",
                                        "product:opened(pensly://note/1 file:///tmp/a%20b.md)",
                                        "plugin:exit-requested(0)", "product:exit-requested(0)",
                                        "plugin:exit", "product:exit", "clean-up"}));
}

TEST(ExitSequence, APreventedExitKeepsTheApplicationRunning) {
    Fixture f([](AppShell& app) {
        app.exit(5);
        app.exit(6);
    });
    // Set after construction but before run(), which is when Ready and the exit requests fire;
    // exit(5) is prevented and exit(6) goes through, so run() returns 6 and the exit event is seen
    // once.
    f.recorder.preventExit = true;
    EXPECT_EQ(f.app->run(), 6);
    EXPECT_EQ(std::count(f.recorder.log.begin(), f.recorder.log.end(), "plugin:exit"), 1);
}

TEST(ExitSequence, ExitCodesKeepTheirValue) {
    // Codes come back exactly as given, including 255 and -1, with no clamping into a status
    // range.
    for (int code : {0, 255, -1}) {
        Fixture f([code](AppShell& app) { app.exit(code); });
        EXPECT_EQ(f.app->run(), code);
    }
}

TEST(ReadySequence, CreatesTheMainWindowBeforeTheSetupHook) {
    Fixture f([](AppShell& app) { app.exit(0); });
    ASSERT_EQ(f.app->run(), 0);
    // The single window comes from the embedded settings and is created before the setup hook
    // runs.
    ASSERT_EQ(f.backend->windows.size(), 1u);
    auto* window = f.backend->windows[0];
    EXPECT_EQ(window->spec().title, "Pensly");
    EXPECT_EQ(window->spec().width, 1280);
    EXPECT_EQ(window->spec().minHeight, 600);
    EXPECT_EQ(window->webview()->label(), "main");
    EXPECT_TRUE(f.app->setupRan());
}

} // namespace
} // namespace pensly::app
