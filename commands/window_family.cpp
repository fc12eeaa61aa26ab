/*
 * Answers the "window" and "webview" command families by turning platform window, webview and
 * monitor state into ordered JSON replies. windowFamily registers two special commands plus every
 * key of the windowQueries table, and wraps the handler with onMainThread so each call reaches
 * serveWindowCommand on the main thread; webviewFamily does the same for serveWebviewCommand. Both
 * first resolve the target label, defaulting to the caller's own, then fetch the object from the
 * Host and fail when it is gone. WindowTopology supplies only the label listings of the get_all
 * commands.
 */
#include "commands/window_family.h"

#include "base/json_text.h"

#include <map>
#include <utility>

namespace pensly::commands {

using Json = nlohmann::ordered_json;

Json sizeRecord(platform::PixelSize size) {
    return Json{{"width", size.width}, {"height", size.height}};
}

Json positionRecord(platform::PixelPosition position) {
    return Json{{"x", position.x}, {"y", position.y}};
}

Json pointerRecord(platform::PointerPosition position) {
    return Json{{"x", position.x}, {"y", position.y}};
}

Json monitorRecord(const platform::Monitor& monitor) {
    Json out = Json::object();
    // A monitor without a name is sent as JSON null, not as an empty text.
    out["name"] = monitor.name ? Json(*monitor.name) : Json(nullptr);
    out["size"] = sizeRecord(monitor.size);
    out["position"] = positionRecord(monitor.position);
    // The work area nests position before size, in the same order as the monitor's own members.
    out["workArea"] = Json{{"position", positionRecord(monitor.workAreaPosition)},
                           {"size", sizeRecord(monitor.workAreaSize)}};
    out["scaleFactor"] = monitor.scaleFactor;
    return out;
}

Json monitorRecord(const std::optional<platform::Monitor>& monitor) {
    return monitor ? monitorRecord(*monitor) : Json(nullptr);
}

std::optional<platform::Monitor> monitorAt(const std::vector<platform::Monitor>& monitors, double x,
                                           double y) {
    for (const auto& m : monitors) {
        // The bounds are half-open in logical points. With a monitor at x 0 and width 1920, x =
        // 1920 misses it and is tried on the next one, and the first match wins where monitors
        // overlap.
        if (x >= m.logicalX && x < m.logicalX + m.logicalWidth && y >= m.logicalY &&
            y < m.logicalY + m.logicalHeight)
            return m;
    }
    return std::nullopt;
}

void toggleMaximize(platform::Window& window) {
    // Resizability is checked first, so a fixed-size window is neither restored nor maximized,
    // even when it is maximized already.
    if (!window.isResizable()) return;
    if (window.isMaximized())
        window.unmaximize();
    else if (window.isMaximizable())
        window.maximize();
}

namespace {

// Answers for one window, on the main thread.
using WindowQuery = std::function<Json(platform::Window&, platform::Backend&)>;

// Adapts a const getter into a query that ignores the backend.
WindowQuery flag(bool (platform::Window::*read)() const) {
    return [read](platform::Window& w, platform::Backend&) { return Json((w.*read)()); };
}

// Adapts an action that returns nothing; the page receives null.
WindowQuery action(void (*act)(platform::Window&)) {
    return [act](platform::Window& w, platform::Backend&) {
        act(w);
        return Json(nullptr);
    };
}

// The window commands that take only "label". monitor_from_point and
// get_all_windows read other arguments and are served on their own.
const std::map<std::string, WindowQuery, std::less<>>& windowQueries() {
    using W = platform::Window;
    using B = platform::Backend;
    // Built once on first use. Its keys are also the command names that windowFamily registers.
    static const std::map<std::string, WindowQuery, std::less<>> table{
        {"inner_size", [](W& w, B&) { return sizeRecord(w.innerSize()); }},
        {"outer_size", [](W& w, B&) { return sizeRecord(w.outerSize()); }},
        {"inner_position", [](W& w, B&) { return positionRecord(w.innerPosition()); }},
        {"outer_position", [](W& w, B&) { return positionRecord(w.outerPosition()); }},
        {"scale_factor", [](W& w, B&) { return Json(w.scaleFactor()); }},
        {"is_fullscreen", flag(&W::isFullscreen)},
        {"is_minimized", flag(&W::isMinimized)},
        {"is_maximized", flag(&W::isMaximized)},
        {"is_focused", flag(&W::isFocused)},
        {"is_decorated", flag(&W::isDecorated)},
        {"is_resizable", flag(&W::isResizable)},
        {"is_maximizable", flag(&W::isMaximizable)},
        {"is_minimizable", flag(&W::isMinimizable)},
        {"is_closable", flag(&W::isClosable)},
        {"is_visible", flag(&W::isVisible)},
        {"is_enabled", flag(&W::isEnabled)},
        {"is_always_on_top", flag(&W::isAlwaysOnTop)},
        {"title", [](W& w, B&) { return Json(w.title()); }},
        {"theme",
         [](W& w, B&) { return Json(w.theme() == platform::Theme::Dark ? "dark" : "light"); }},
        {"current_monitor", [](W& w, B&) { return monitorRecord(w.currentMonitor()); }},
        {"primary_monitor", [](W&, B& b) { return monitorRecord(b.primaryMonitor()); }},
        {"available_monitors",
         [](W&, B& b) {
             Json out = Json::array();
             for (const auto& m : b.monitors())
                 out.push_back(monitorRecord(m));
             return out;
         }},
        {"cursor_position", [](W&, B& b) { return pointerRecord(b.cursorPosition()); }},
        // Goes through the window's close handling, exactly as its close button.
        {"close", action([](W& w) { w.requestClose(); })},
        {"maximize", action([](W& w) { w.maximize(); })},
        {"minimize", action([](W& w) { w.minimize(); })},
        {"internal_toggle_maximize", action(toggleMaximize)},
    };
    return table;
}

// The label argument, with absent, null and "" meaning `own`.
Result<std::string> targetLabel(const bridge::Invocation& call, const std::string& own) {
    PENSLY_TRY_ASSIGN(auto label, call.args().optString("label"));
    if (!label || label->empty()) return own;
    return std::move(*label);
}

Result<bridge::Answer> serveWindowCommand(const bridge::Invocation& call,
                                          const WindowTopology& topology) {
    bridge::Host& host = *call.host;
    if (call.command == "get_all_windows") {
        Json out = Json::array();
        for (auto& label : topology.windowLabels())
            out.push_back(label);
        return out;
    }
    // The label is resolved for every remaining command. Backend-only queries such as
    // cursor_position or monitor_from_point therefore still fail with "window not found" when the
    // target window is gone.
    PENSLY_TRY_ASSIGN(auto label, targetLabel(call, call.windowLabel));
    WindowQuery query;
    if (call.command == "monitor_from_point") {
        PENSLY_TRY_ASSIGN(auto x, call.args().f64("x"));
        PENSLY_TRY_ASSIGN(auto y, call.args().f64("y"));
        // The point is captured by value, and the monitor list is read only when the query runs.
        query = [x, y](platform::Window&, platform::Backend& b) {
            return monitorRecord(monitorAt(b.monitors(), x, y));
        };
    } else {
        query = windowQueries().find(call.command)->second;
    }
    platform::Window* window = host.window(label);
    if (!window) return fail("window not found");
    return query(*window, host.backend());
}

Result<bridge::Answer> serveWebviewCommand(const bridge::Invocation& call,
                                           const WindowTopology& topology) {
    bridge::Host& host = *call.host;
    if (call.command == "get_all_webviews") {
        Json out = Json::array();
        for (auto& entry : topology.webviews())
            out.push_back(Json{{"windowLabel", entry.windowLabel}, {"label", entry.label}});
        return out;
    }
    PENSLY_TRY_ASSIGN(auto label, targetLabel(call, call.webviewLabel));
    platform::Webview* view = host.webview(label);
    if (!view) return fail("webview not found");
    // Any command other than webview_position answers the size.
    return call.command == "webview_position" ? positionRecord(view->position())
                                              : sizeRecord(view->size());
}

} // namespace

bridge::CommandFamily windowFamily(WindowTopology topology) {
    std::vector<std::string_view> names{"get_all_windows", "monitor_from_point"};
    // The names come from the table keys, so adding a table entry also registers its command.
    for (const auto& [name, _] : windowQueries())
        names.push_back(name);
    return {"window", bridge::servedBy(names, bridge::onMainThread([topology = std::move(topology)](
                                                                       bridge::Invocation& call) {
                                           return serveWindowCommand(call, topology);
                                       }))};
}

bridge::CommandFamily webviewFamily(WindowTopology topology) {
    return {"webview", bridge::servedBy({"get_all_webviews", "webview_position", "webview_size"},
                                        bridge::onMainThread([topology = std::move(topology)](
                                                                 bridge::Invocation& call) {
                                            return serveWebviewCommand(call, topology);
                                        }))};
}

} // namespace pensly::commands
