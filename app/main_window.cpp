#include "app/main_window.h"

#include "app/app_shell.h"
#include "app/webview_rules.h"
#include "app/webview_scripts.h"
#include "bridge/protocol.h"
#include "bridge/transports.h"

#include <fmt/format.h>

#include <cstdlib>

namespace pensly::app {

Result<std::string> resolveWindowUrl(const config::ShellConfig& config, const std::string& text) {
    // Anything that parses without a base counts as absolute and is kept as it is, except data
    // URLs.
    if (auto absolute = url::parse(text)) {
        if (absolute->scheme == "data")
            return fail("webview URL with the data scheme is not allowed");
        return absolute->href();
    }
    url::Url base = config.applicationBaseUrl();
    // The default page maps to the bare base URL rather than to a joined path.
    if (text == "index.html") return base.href();
    // Other text resolves relative to the base, so a path like "pages/a.html" lands under the
    // application's origin.
    auto joined = url::parse(text, &base);
    if (!joined)
        return fail(fmt::format("invalid window url `{}`: {}", text, joined.error().message));
    return joined->href();
}

std::string webDataDirectory(const std::string& identifier) {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return fmt::format("{}/{}", xdg, identifier);
    // Without HOME the folder falls under /tmp, as /tmp/.local/share/<identifier>.
    const char* home = std::getenv("HOME");
    return fmt::format("{}/.local/share/{}", home ? home : "/tmp", identifier);
}

Result<void> AppShell::createWindow(const config::MainWindowSettings& settings) {
    platform::WindowSpec spec;
    spec.label = settings.label;
    spec.title = settings.title;
    spec.width = settings.width;
    spec.height = settings.height;
    // Unset minimums become 0.
    spec.minWidth = settings.minWidth.value_or(0);
    spec.minHeight = settings.minHeight.value_or(0);
    spec.resizable = settings.resizable;
    spec.maximizable = settings.maximizable;
    spec.minimizable = settings.minimizable;
    spec.closable = settings.closable;
    spec.decorations = settings.decorations;
    spec.visible = settings.visible;
    spec.focus = settings.focus;
    spec.maximized = settings.maximized;
    spec.fullscreen = settings.fullscreen;
    spec.alwaysOnTop = settings.alwaysOnTop;
    spec.icon = context_.defaultWindowIcon;

    // The label is copied so the callbacks keep it after settings is gone.
    const std::string label = settings.label;
    // Window events reach subscriptions of this window (and "Any" ones).
    auto publish = [this, label](const char* name, nlohmann::json payload) {
        (void)events_->emitFiltered(name, payload, bridge::windowFilter(label));
    };
    platform::WindowEvents events;
    // Returns false exactly when the page holds a close-requested subscription on this window,
    // which leaves the close to the page.
    events.closeRequested = [this, label, publish] {
        // A page that subscribed to the close request through its window
        // object closes the window itself; the request is published either way.
        bool pageDecides = events_->hasWindowSubscription(label, "shell://close-requested");
        publish("shell://close-requested", nullptr);
        return !pageDecides;
    };
    events.destroyed = [this, label, publish] {
        publish("shell://destroyed", nullptr);
        windowDestroyed(label);
    };
    // Each event has its own payload shape; a resize to 800 by 600, for example, publishes
    // {"width":800,"height":600}.
    events.resized = [publish](platform::PixelSize size) {
        publish("shell://resize", {{"width", size.width}, {"height", size.height}});
    };
    events.moved = [publish](platform::PixelPosition position) {
        publish("shell://move", {{"x", position.x}, {"y", position.y}});
    };
    events.focusChanged = [publish](bool focused) {
        publish(focused ? "shell://focus" : "shell://blur", nullptr);
    };
    events.scaleChanged = [publish](double scale, platform::PixelSize size) {
        publish(
            "shell://scale-change",
            {{"scaleFactor", scale}, {"size", {{"width", size.width}, {"height", size.height}}}});
    };
    events.themeChanged = [publish](platform::Theme theme) {
        publish("shell://theme-changed", theme == platform::Theme::Dark ? "dark" : "light");
    };

    // Checked before anything native is made, so a duplicate label creates no window.
    if (webview(label)) return fail(fmt::format("a webview with label `{}` already exists", label));
    PENSLY_TRY_ASSIGN(auto address, resolveWindowUrl(context_.config, settings.url));

    PENSLY_TRY_ASSIGN(auto created, backend_->createWindow(std::move(spec), std::move(events)));
    platform::Window* window = created.get();
    {
        std::lock_guard lock(registryMutex_);
        windows_[label] = std::move(created);
    }

    platform::WebviewSpec view;
    view.label = label;
    view.url = address;
    // Window and webview both use the label, so the scripts and transports below are keyed by it
    // twice.
    PENSLY_TRY_ASSIGN(auto scripts, pageScriptsFor(*this, label, label));
    view.shellWorldScripts = std::move(scripts.shellWorld);
    view.userScripts = std::move(scripts.page);
    view.dataDirectory = webDataDirectory(context_.config.identifier);
    view.developerExtras = settings.devtools;
    // Custom-scheme requests from this view go to the scheme transport under its label.
    view.schemes = productSchemes(
        [this, label](platform::SchemeRequest request, platform::SchemeResponder respond) {
            transports_->scheme.serve(label, label, std::move(request), std::move(respond));
        });
    // Page messages arrive under the bridge's handler name and go to the message transport
    // together with the sending frame's URL.
    view.messageHandlerName = std::string(bridge::kMessageHandler);
    view.message = [this, label](std::string frameUrl, std::string message,
                                 platform::MessageAnswer answer) {
        transports_->message.serve(label, label, frameUrl, message, std::move(answer));
    };
    // The committed URL is ignored; only the label is passed on.
    view.documentCommitted = [this, label](const std::string&) { documentCommitted(label); };
    view.rules = productWebviewRules([this, label] { return this->window(label); });
    view.drag = [this, label](const platform::DragEvent& drag) {
        // Indexed by the numeric value of the drag kind, so this list must keep the enumerators'
        // order; Leave sends a null payload.
        static constexpr const char* names[] = {"shell://drag-enter", "shell://drag-over",
                                                "shell://drag-drop", "shell://drag-leave"};
        nlohmann::json position = {{"x", drag.position.x}, {"y", drag.position.y}};
        nlohmann::json payload;
        switch (drag.kind) {
        case platform::DragEvent::Kind::Enter:
        case platform::DragEvent::Kind::Drop:
            payload = {{"paths", drag.paths}, {"position", position}};
            break;
        case platform::DragEvent::Kind::Over:
            payload = {{"position", position}};
            break;
        case platform::DragEvent::Kind::Leave:
            break;
        }
        (void)events_->emitFiltered(names[static_cast<int>(drag.kind)], payload,
                                    bridge::webviewFilter(label));
    };
    // Only a raw pointer is kept in webviews_, next to the window's label.
    PENSLY_TRY_ASSIGN(auto webviewCreated, window->createWebview(std::move(view)));
    {
        std::lock_guard lock(registryMutex_);
        webviews_[label] = {label, webviewCreated};
    }
    (void)events_->emit("shell://window-created", {{"label", label}});
    (void)events_->emit("shell://webview-created", {{"label", label}});
    return ok();
}

} // namespace pensly::app
