#pragma once
// The "window" and "webview" families: what the page may learn about the
// windows and webviews of the application, plus the few window actions it
// may take (close, maximize, minimize and the title-bar maximize toggle).
//
// Every command is served on the main thread, where calls arrive, since only
// the main thread may touch the windowing layer.
// A "label" argument that is absent, null or empty means the caller's own
// window (webview).
#include "bridge/dispatcher.h"
#include "platform/platform.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pensly::commands {

struct WebviewEntry {
    std::string windowLabel;
    std::string label;
};

// What the families need to know of the running application's windows.
// Called on the main thread.
struct WindowTopology {
    std::function<std::vector<std::string>()> windowLabels;
    std::function<std::vector<WebviewEntry>()> webviews;
};

bridge::CommandFamily windowFamily(WindowTopology topology);
bridge::CommandFamily webviewFamily(WindowTopology topology);

// Replies, with their members in the order pages rely on.
nlohmann::ordered_json sizeRecord(platform::PixelSize size);
nlohmann::ordered_json positionRecord(platform::PixelPosition position);
nlohmann::ordered_json pointerRecord(platform::PointerPosition position);
nlohmann::ordered_json monitorRecord(const platform::Monitor& monitor);
nlohmann::ordered_json
monitorRecord(const std::optional<platform::Monitor>& monitor); // null if none

// The first monitor whose bounds (logical points, half-open) hold the point.
std::optional<platform::Monitor> monitorAt(const std::vector<platform::Monitor>& monitors, double x,
                                           double y);

// The title-bar double-click: a fixed-size window stays as it is; a
// maximized one is restored; otherwise it is maximized if it may be.
void toggleMaximize(platform::Window& window);

} // namespace pensly::commands
