// The window and webview command families against windows whose facts the
// test sets: reply shapes and member order, the label rule, arguments, the
// maximize toggle, and what happens when the main thread is gone.
#include "commands/window_family.h"

#include "tests/unit/bridge/fake_host.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace pensly::commands {
namespace {

using bridge::testing::FakeHost;
using bridge::testing::invoke;
using nlohmann::json;

// A built-in display of 1440 x 900 points at scale 2, and a second one of
// 1920 x 1080 at scale 1 to its left.
platform::Monitor builtInDisplay() {
    // The physical size is 2880 x 1800 at scale 2, which gives the logical 1440 x 900. The work
    // area starts 50 pixels down, below the menu bar.
    platform::Monitor m;
    m.name = "Built-in Display";
    m.size = {2880, 1800};
    m.position = {0, 0};
    m.workAreaPosition = {0, 50};
    m.workAreaSize = {2880, 1750};
    m.scaleFactor = 2.0;
    m.logicalX = 0;
    m.logicalY = 0;
    m.logicalWidth = 1440;
    m.logicalHeight = 900;
    return m;
}

platform::Monitor sideDisplay() {
    // The name is left unset, which the expected record below writes as null. The logical and
    // physical values match at scale 1.
    platform::Monitor m;
    m.size = {1920, 1080};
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

// Holds a fake host and both command handlers, built from one topology. In that topology every
// webview carries the same label as its window.
struct Families {
    FakeHost host;
    bridge::CommandHandler window;
    bridge::CommandHandler webview;

    // The main window on the built-in display, below a 56-point title bar.
    Families() {
        auto& main = host.windowNamed("main");
        // Outer height exceeds inner by 56, and the inner origin sits 56 below the outer origin.
        // The webview starts 56 into the inner area, leaving 1680 - 56 = 1624 for its height.
        main.inner = {2560, 1680};
        main.outer = {2560, 1736};
        main.innerAt = {40, 156};
        main.outerAt = {40, 100};
        main.scale = 2.0;
        host.webviewNamed("main").at = {0, 56};
        host.webviewNamed("main").extent = {2560, 1624};
        host.headless().displays = {builtInDisplay(), sideDisplay()};
        // Fractional and negative cursor values check that doubles reach the reply unrounded.
        host.headless().cursor = {301.5, -12.25};
        // The lambdas call host.labels() on each use, so windows added after construction, such as
        // "aux", are seen by both families.
        WindowTopology topology{[this] { return host.labels(); },
                                [this] {
                                    std::vector<WebviewEntry> out;
                                    for (auto& label : host.labels())
                                        out.push_back({label, label});
                                    return out;
                                }};
        window = bridge::handlerOf(windowFamily(topology));
        webview = bridge::handlerOf(webviewFamily(topology));
    }
};

// Expected monitor records, with members in this exact order and physical values. The scale factor
// is always written with a decimal point.
constexpr const char* kBuiltIn =
    R"({"name":"Built-in Display","size":{"width":2880,"height":1800},"position":{"x":0,"y":0},)"
    R"("workArea":{"position":{"x":0,"y":50},"size":{"width":2880,"height":1750}},"scaleFactor":2.0})";
constexpr const char* kSide =
    R"({"name":null,"size":{"width":1920,"height":1080},"position":{"x":-1920,"y":-180},)"
    R"("workArea":{"position":{"x":-1920,"y":-180},"size":{"width":1920,"height":1040}},"scaleFactor":1.0})";

TEST(WindowFamily, RepliesHaveTheirShapesAndMemberOrder) {
    Families f;
    auto& main = f.host.windowNamed("main");
    main.appearance = platform::Theme::Dark;
    main.monitor = builtInDisplay();
    main.alwaysOnTop = true;
    main.focused = false;
    struct Case {
        const char* command;
        json args;
        std::string reply;
    };
    // For monitor_from_point, the built-in display covers logical x in [0, 1440) and y in [0,
    // 900). The side display covers x in [-1920, 0) and y in [-180, 900). So (1440, 0) and (0,
    // 900) fall in neither, and (-1920, 899) lands on the side display's inclusive left edge.
    const Case cases[] = {
        {"inner_size", json::object(), R"(ok {"width":2560,"height":1680})"},
        {"outer_size", json::object(), R"(ok {"width":2560,"height":1736})"},
        {"inner_position", json::object(), R"(ok {"x":40,"y":156})"},
        {"outer_position", json::object(), R"(ok {"x":40,"y":100})"},
        {"scale_factor", json::object(), "ok 2.0"},
        {"is_fullscreen", json::object(), "ok false"},
        {"is_minimized", json::object(), "ok false"},
        {"is_maximized", json::object(), "ok false"},
        {"is_focused", json::object(), "ok false"},
        {"is_decorated", json::object(), "ok true"},
        {"is_resizable", json::object(), "ok true"},
        {"is_maximizable", json::object(), "ok true"},
        {"is_minimizable", json::object(), "ok true"},
        {"is_closable", json::object(), "ok true"},
        {"is_visible", json::object(), "ok true"},
        {"is_enabled", json::object(), "ok true"},
        {"is_always_on_top", json::object(), "ok true"},
        {"title", json::object(), R"(ok "Pensly")"},
        {"theme", json::object(), R"(ok "dark")"},
        {"current_monitor", json::object(), std::string("ok ") + kBuiltIn},
        {"primary_monitor", json::object(), std::string("ok ") + kBuiltIn},
        {"available_monitors", json::object(), std::string("ok [") + kBuiltIn + "," + kSide + "]"},
        {"cursor_position", json::object(), R"(ok {"x":301.5,"y":-12.25})"},
        {"get_all_windows", json::object(), R"(ok ["main"])"},
        // Points are logical, in global display space; the first display
        // that holds the point answers; right and bottom edges are outside.
        {"monitor_from_point", {{"x", 10}, {"y", 10}}, std::string("ok ") + kBuiltIn},
        {"monitor_from_point", {{"x", 1439.5}, {"y", 899.5}}, std::string("ok ") + kBuiltIn},
        {"monitor_from_point", {{"x", -1}, {"y", 0}}, std::string("ok ") + kSide},
        {"monitor_from_point", {{"x", -1920}, {"y", 899}}, std::string("ok ") + kSide},
        {"monitor_from_point", {{"x", 1440}, {"y", 0}}, "ok null"},
        {"monitor_from_point", {{"x", 0}, {"y", 900}}, "ok null"},
        {"monitor_from_point", {{"x", -5000}, {"y", -5000}}, "ok null"},
    };
    // The invoke helper gives the handled flag and the reply text as "ok" or "error" followed by
    // the JSON body.
    for (const auto& c : cases) {
        auto out = invoke(f.window, f.host, c.command, c.args);
        EXPECT_TRUE(out.handled) << c.command;
        EXPECT_EQ(out.text(), c.reply) << c.command << " " << c.args.dump();
    }
}

// With no displays, single-monitor queries answer null rather than an error, and the list comes
// back empty.
TEST(WindowFamily, MonitorAnswersWithoutMonitors) {
    Families f;
    f.host.headless().displays.clear();
    EXPECT_EQ(invoke(f.window, f.host, "current_monitor", json::object()).text(), "ok null");
    EXPECT_EQ(invoke(f.window, f.host, "primary_monitor", json::object()).text(), "ok null");
    EXPECT_EQ(invoke(f.window, f.host, "available_monitors", json::object()).text(), "ok []");
}

// An absent, null or empty label means the caller's own window. Any other string must match a
// label exactly, case included. A non-string label fails argument parsing.
TEST(WindowFamily, TheLabelSelectsTheWindow) {
    Families f;
    // The distinct size makes it visible which window answered.
    f.host.addWindow("aux").inner = {300, 200};
    struct Case {
        json args;
        std::string caller;
        std::string reply;
    };
    const Case cases[] = {
        {json::object(), "main", R"(ok {"width":2560,"height":1680})"},
        {{{"label", nullptr}}, "main", R"(ok {"width":2560,"height":1680})"},
        {{{"label", ""}}, "main", R"(ok {"width":2560,"height":1680})"},
        {{{"label", ""}}, "aux", R"(ok {"width":300,"height":200})"},
        {{{"label", "aux"}}, "main", R"(ok {"width":300,"height":200})"},
        {{{"label", "main"}}, "aux", R"(ok {"width":2560,"height":1680})"},
        {{{"label", "other"}}, "main", R"(error "window not found")"},
        {{{"label", "MAIN"}}, "main", R"(error "window not found")"},
        {{{"label", 5}},
         "main",
         "error \"invalid args `label` for command `inner_size`: invalid type: integer `5`, "
         "expected a string\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(invoke(f.window, f.host, "inner_size", c.args, c.caller).text(), c.reply)
            << c.args.dump() << " from " << c.caller;

    // A missing window is reported for actions too, and nothing else is touched.
    EXPECT_EQ(invoke(f.window, f.host, "maximize", {{"label", "other"}}).text(),
              R"(error "window not found")");
    // The lookup fails before any window is acted on, so the main window's counter stays at zero.
    EXPECT_EQ(f.host.windowNamed("main").maximizeCalls, 0);
}

// The label is never parsed here, so even an integer label is accepted.
TEST(WindowFamily, GetAllWindowsListsEveryWindowAndIgnoresTheLabel) {
    Families f;
    f.host.addWindow("aux");
    auto out = invoke(f.window, f.host, "get_all_windows", {{"label", 7}});
    // Success is checked first so that only a successful body is parsed as a label list.
    ASSERT_EQ(out.text().substr(0, 3), "ok ");
    auto labels = json::parse(out.reply->json);
    // The order of the listed windows is not part of the contract, so it is sorted before
    // comparing.
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, json({"aux", "main"}));
}

// Both coordinates are required and must be numbers; null is a type error, not a missing key. The
// label is validated before x and y.
TEST(WindowFamily, MonitorFromPointNeedsBothCoordinatesAsNumbers) {
    Families f;
    struct Case {
        json args;
        std::string error;
    };
    const Case cases[] = {
        {{{"x", 1}},
         "invalid args `y` for command `monitor_from_point`: command monitor_from_point missing "
         "required key y"},
        {{{"y", 1}},
         "invalid args `x` for command `monitor_from_point`: command monitor_from_point missing "
         "required key x"},
        {{{"x", 1}, {"y", nullptr}},
         "invalid args `y` for command `monitor_from_point`: invalid type: null, expected f64"},
        {{{"x", "1"}, {"y", 1}},
         "invalid args `x` for command `monitor_from_point`: invalid type: string \"1\", "
         "expected f64"},
        // The label is read first.
        {{{"label", false}},
         "invalid args `label` for command `monitor_from_point`: invalid type: boolean `false`, "
         "expected a string"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(invoke(f.window, f.host, "monitor_from_point", c.args).text(),
                  "error " + json(c.error).dump())
            << c.args.dump();
    // A raw-bytes body has no keys at all.
    auto out = bridge::testing::invokeWithBody(f.window, f.host, "monitor_from_point",
                                               bridge::Body(std::vector<std::uint8_t>{1, 2}));
    // With a bytes body, the first key read, the label, is the one reported.
    EXPECT_EQ(out.text(), "error " + json("invalid args `label` for command `monitor_from_point`: "
                                          "command monitor_from_point expected a value for key "
                                          "label but the IPC call used a bytes payload")
                                         .dump());
}

// Each action replies null once the fake window's state has changed.
TEST(WindowFamily, ActionsReplyNullAndActOnTheWindow) {
    Families f;
    auto& main = f.host.windowNamed("main");
    EXPECT_EQ(invoke(f.window, f.host, "maximize", json::object()).text(), "ok null");
    EXPECT_TRUE(main.maximized);
    EXPECT_EQ(invoke(f.window, f.host, "minimize", json::object()).text(), "ok null");
    EXPECT_TRUE(main.minimized);
    // Closing asks, as the close button does; it never destroys directly.
    EXPECT_EQ(invoke(f.window, f.host, "close", json::object()).text(), "ok null");
    EXPECT_EQ(main.closeRequests, 1);
    EXPECT_FALSE(main.destroyed);
}

// A window that is not resizable is never toggled. A maximized resizable window is restored even
// if it is not maximizable. An unmaximized one is maximized only when it is maximizable.
TEST(WindowFamily, InternalToggleMaximizeFollowsTheTitleBarRule) {
    struct Case {
        bool resizable, maximized, maximizable;
        bool maximizedAfter;
        int maximizeCalls, unmaximizeCalls;
    };
    const Case cases[] = {
        {false, false, true, false, 0, 0}, // fixed size: nothing at all
        {false, true, true, true, 0, 0},   {true, true, true, false, 0, 1},
        {true, true, false, false, 0, 1}, // restoring does not need maximizable
        {true, false, true, true, 1, 0},   {true, false, false, false, 0, 0},
    };
    // A fresh host for each case keeps the call counters at zero at the start of every case.
    for (const auto& c : cases) {
        Families f;
        auto& main = f.host.windowNamed("main");
        main.resizable = c.resizable;
        main.maximized = c.maximized;
        main.maximizable = c.maximizable;
        EXPECT_EQ(invoke(f.window, f.host, "internal_toggle_maximize", json::object()).text(),
                  "ok null");
        EXPECT_EQ(main.maximized, c.maximizedAfter);
        EXPECT_EQ(main.maximizeCalls, c.maximizeCalls);
        EXPECT_EQ(main.unmaximizeCalls, c.unmaximizeCalls);
    }
}

// Unserved commands give handled false and no reply at all, so another family can take them. The
// webview family also rejects window commands such as inner_size.
TEST(WindowFamily, UnservedAndUnknownCommandsAreNotHandled) {
    Families f;
    for (const char* command : {"activity_name", "scene_identifier", "destroy", "start_dragging",
                                "toggle_maximize", "create", ""}) {
        auto out = invoke(f.window, f.host, command, json::object());
        EXPECT_FALSE(out.handled) << command;
        EXPECT_FALSE(out.reply) << command;
    }
    for (const char* command : {"internal_toggle_devtools", "set_webview_zoom", "inner_size"})
        EXPECT_FALSE(invoke(f.webview, f.host, command, json::object()).handled) << command;
}

// A call arriving on the main thread is answered synchronously, without queueing a task.
TEST(WindowFamily, QueriesAreAnsweredWhereTheyArriveOnTheMainThread) {
    Families f;
    auto out = invoke(f.window, f.host, "inner_size", json::object());
    EXPECT_EQ(out.text(), R"(ok {"width":2560,"height":1680})");
    // Neither a worker nor a later turn of the loop was needed.
    EXPECT_EQ(f.host.pendingTasks(), 0u);
    EXPECT_EQ(f.host.mainThreadTasks, 0);
}

// Deferring the main thread queues tasks instead of running them. The worker thread's call is
// accepted at once, but the reply appears only when the queued task runs.
TEST(WindowFamily, QueriesFromAnotherThreadAreAnsweredOnTheMainThread) {
    Families f;
    std::optional<bridge::Reply> reply;
    bridge::Invocation call;
    call.command = "inner_size";
    call.windowLabel = call.webviewLabel = "main";
    call.responder = std::make_shared<bridge::Responder>([&](bridge::Reply r) { reply = r; });
    call.host = &f.host;
    f.host.deferMainThread(true);
    // Joining before the checks ensures the worker has finished queueing its task before the test
    // inspects the reply.
    std::thread([&] { EXPECT_TRUE(f.window("inner_size", call)); }).join();
    EXPECT_FALSE(reply);
    f.host.runMainThread();
    EXPECT_EQ(f.host.mainThreadTasks, 1);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->json, R"({"width":2560,"height":1680})");
}

TEST(WindowFamily, AStoppedMainThreadGivesARuntimeError) {
    // Whether the loop refuses the task or drops it unrun, the caller gets the same runtime error.
    // Close then makes no request, and the webview family reports the same error.
    for (bool refuses : {true, false}) {
        Families f;
        f.host.loopRefuses = refuses;
        f.host.loopDrops = !refuses;
        EXPECT_EQ(invoke(f.window, f.host, "inner_size", json::object()).text(),
                  R"(error "runtime error: the event loop has stopped")");
        EXPECT_EQ(invoke(f.window, f.host, "close", json::object()).text(),
                  R"(error "runtime error: the event loop has stopped")");
        EXPECT_EQ(f.host.windowNamed("main").closeRequests, 0);
        EXPECT_EQ(invoke(f.webview, f.host, "webview_size", json::object()).text(),
                  R"(error "runtime error: the event loop has stopped")");
    }
}

// The webview family follows the window label rule, but a missing target reports "webview not
// found". Each listed webview has windowLabel before label.
TEST(WebviewFamily, RepliesAndTheLabelRule) {
    Families f;
    f.host.addWindow("aux");
    f.host.webviewNamed("aux").at = {-3, 7};
    f.host.webviewNamed("aux").extent = {10, 20};
    struct Case {
        const char* command;
        json args;
        std::string caller;
        std::string reply;
    };
    const Case cases[] = {
        {"webview_position", json::object(), "main", R"(ok {"x":0,"y":56})"},
        {"webview_size", json::object(), "main", R"(ok {"width":2560,"height":1624})"},
        {"webview_size", {{"label", nullptr}}, "aux", R"(ok {"width":10,"height":20})"},
        {"webview_position", {{"label", ""}}, "aux", R"(ok {"x":-3,"y":7})"},
        {"webview_position", {{"label", "aux"}}, "main", R"(ok {"x":-3,"y":7})"},
        {"webview_size", {{"label", "other"}}, "main", R"(error "webview not found")"},
        {"webview_position", {{"label", "other"}}, "main", R"(error "webview not found")"},
        {"webview_size",
         {{"label", 1}},
         "main",
         "error \"invalid args `label` for command `webview_size`: invalid type: integer `1`, "
         "expected a string\""},
        {"get_all_webviews", json::object(), "main",
         R"(ok [{"windowLabel":"aux","label":"aux"},{"windowLabel":"main","label":"main"}])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(invoke(f.webview, f.host, c.command, c.args, c.caller).text(), c.reply)
            << c.command << " " << c.args.dump() << " from " << c.caller;
}

TEST(WindowRecords, EdgeValuesKeepTheirTypes) {
    // The extremes of the unsigned and signed 32-bit ranges must print exactly. INT32_MIN is
    // written as -2147483647 - 1 because the literal 2147483648 does not fit in int.
    EXPECT_EQ(sizeRecord({4294967295u, 0}).dump(), R"({"width":4294967295,"height":0})");
    EXPECT_EQ(positionRecord({-2147483647 - 1, 2147483647}).dump(),
              R"({"x":-2147483648,"y":2147483647})");
    // Negative zero keeps its sign in the output.
    EXPECT_EQ(pointerRecord({0.5, -0.0}).dump(), R"({"x":0.5,"y":-0.0})");
}

} // namespace
} // namespace pensly::commands
