#include "app/main_window.h"

#include "app/app_shell.h"
#include "app/page_scripts.h"
#include "bridge/dispatcher.h"

#include <fmt/format.h>

#include <cstdlib>

namespace pensly::app {

Result<std::string> resolveWindowUrl(const config::ShellConfig& config, const std::string& text) {
    if (auto absolute = url::parse(text)) {
        if (absolute->scheme == "data") return fail("webview URL with the data scheme is not allowed");
        return absolute->href();
    }
    url::Url base = config.applicationBaseUrl();
    if (text == "index.html") return base.href();
    auto joined = url::parse(text, &base);
    if (!joined) return fail(fmt::format("invalid window url `{}`: {}", text, joined.error().message));
    return joined->href();
}

std::string webDataDirectory(const std::string& identifier) {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return fmt::format("{}/{}", xdg, identifier);
    const char* home = std::getenv("HOME");
    return fmt::format("{}/.local/share/{}", home ? home : "/tmp", identifier);
}

Result<void> AppShell::createWindow(const config::MainWindowSettings& settings) {
    platform::WindowSpec spec;
    spec.label = settings.label;
    spec.title = settings.title;
    spec.width = settings.width;
    spec.height = settings.height;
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

    const std::string label = settings.label;
    platform::WindowEvents events;
    events.closeRequested = [this, label] {
        // A page that listens for the close request closes the window itself.
        return !(closeInterceptor && closeInterceptor(label));
    };
    events.destroyed = [this, label] { windowDestroyed(label); };

    if (webview(label)) return fail(fmt::format("a webview with label `{}` already exists", label));
    auto address = resolveWindowUrl(context_.config, settings.url);
    if (!address) return std::unexpected(address.error());

    auto created = backend_->createWindow(std::move(spec), std::move(events));
    if (!created) return std::unexpected(created.error());
    platform::Window* window = created->get();
    {
        std::lock_guard lock(registryMutex_);
        windows_[label] = std::move(*created);
    }

    platform::WebviewSpec view;
    view.label = label;
    view.url = *address;
    auto scripts = pageScriptsFor(*this, label, label);
    if (!scripts) return std::unexpected(scripts.error());
    view.userScripts = std::move(*scripts);
    view.dataDirectory = webDataDirectory(context_.config.identifier);
    view.ipcScheme = [this, label](platform::SchemeRequest request,
                                   platform::SchemeResponder respond) {
        dispatcher_->handleScheme(label, label, std::move(request), std::move(respond));
    };
    view.ipcMessage = [this, label](std::string frameUrl, std::string message) {
        dispatcher_->handleMessage(label, label, frameUrl, message);
    };
    auto webviewCreated = window->createWebview(std::move(view));
    if (!webviewCreated) return std::unexpected(webviewCreated.error());
    {
        std::lock_guard lock(registryMutex_);
        webviews_[label] = {label, *webviewCreated};
    }
    return ok();
}

} // namespace pensly::app
