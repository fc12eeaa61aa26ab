#pragma once
// The windowing layer: the only way portable code reaches windows, webviews,
// menus and the event loop. One backend per folder (gtk/, headless/), chosen
// at link time through createBackend().
#include "base/result.h"
#include "platform/menu_model.h"
#include "platform/types.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pensly::platform {

struct WindowSpec {
    std::string label;
    std::string title;
    double width = 800, height = 600;   // logical points
    double minWidth = 0, minHeight = 0; // 0: no minimum
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool maximized = false;
    bool fullscreen = false;
    bool alwaysOnTop = false;
    RgbaImage icon;
};

// What a window reports to the shell. All calls arrive on the main thread.
struct WindowEvents {
    // The user (or a close command) asked to close; return true to let the
    // window close now, false to keep it open.
    std::function<bool()> closeRequested;
    std::function<void()> destroyed;
    std::function<void(PixelSize)> resized;
    std::function<void(PixelPosition)> moved;
    std::function<void(bool focused)> focusChanged;
    std::function<void(double scale, PixelSize size)> scaleChanged;
    std::function<void(Theme)> themeChanged;
};

struct WebviewSpec {
    std::string label;
    std::string url;
    // Injected at document start into the main frame, in this order.
    std::vector<std::string> userScripts;
    std::string dataDirectory; // persistent store; empty: backend default
    // The "ipc" custom scheme and script message handler.
    std::function<void(SchemeRequest, SchemeResponder)> ipcScheme;
    // frameUrl is the address of the document that posted: the committed
    // main-frame document; messages posted while a load is pending are
    // dropped by the backend, never attributed to the page being loaded.
    std::function<void(std::string frameUrl, std::string message)> ipcMessage;
    std::function<void(const DragEvent&)> drag;
    // The web inspector (development builds only).
    bool developerExtras = false;
};

class Webview {
public:
    virtual ~Webview() = default;
    virtual const std::string& label() const = 0;
    // Main thread only.
    virtual void evaluateScript(const std::string& script) = 0;
    virtual std::string currentUrl() const = 0;
    virtual PixelPosition position() const = 0;
    virtual PixelSize size() const = 0;
    virtual void editingCommand(EditingCommand command) = 0;
};

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    // All of these are main-thread only.
    virtual std::string title() const = 0;
    virtual PixelSize innerSize() const = 0;
    virtual PixelSize outerSize() const = 0;
    virtual PixelPosition innerPosition() const = 0;
    virtual PixelPosition outerPosition() const = 0;
    virtual double scaleFactor() const = 0;
    virtual bool isFullscreen() const = 0;
    virtual bool isMinimized() const = 0;
    virtual bool isMaximized() const = 0;
    virtual bool isFocused() const = 0;
    virtual bool isDecorated() const = 0;
    virtual bool isResizable() const = 0;
    virtual bool isMaximizable() const = 0;
    virtual bool isMinimizable() const = 0;
    virtual bool isClosable() const = 0;
    virtual bool isVisible() const = 0;
    virtual bool isEnabled() const = 0;
    virtual bool isAlwaysOnTop() const = 0;
    virtual Theme theme() const = 0;
    virtual std::optional<Monitor> currentMonitor() const = 0;
    // Runs the close handling as the close button does.
    virtual void requestClose() = 0;
    // Closes without asking.
    virtual void destroy() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void minimize() = 0;
    virtual void toggleFullscreen() = 0;
    // A menu bar of this window's own, in place of the application menu
    // until the application menu is set again; null: none.
    virtual void setMenuBar(const MenuBarModel* menu) = 0;
    virtual void popupMenu(const MenuBarModel& menu, std::optional<PixelPosition> at) = 0;
    virtual Result<Webview*> createWebview(WebviewSpec spec) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Names the application towards the desktop (window class, application
    // id) and makes this process its one running instance. True when another
    // process already is: that one has been asked to bring its window to the
    // front, and this one should end with status 0. Where no instance can be
    // found (no session bus), every process runs on its own.
    virtual bool handOffToRunningInstance(const std::string& applicationId) {
        (void)applicationId;
        return false;
    }
    // Runs the event loop on the calling thread until quit(); returns the
    // code given to quit().
    virtual int run(std::function<void()> onReady) = 0;
    virtual void quit(int code) = 0;
    // Queues a task for the main thread; thread-safe. False when the loop has
    // stopped and takes nothing more.
    virtual bool post(std::function<void()> task) = 0;
    // A new window shows the application menu.
    virtual Result<std::unique_ptr<Window>> createWindow(WindowSpec spec, WindowEvents events) = 0;
    // The application's menu bar (null or no menus: none). A backend whose
    // windows carry their own bars shows it in every window, replacing what
    // setMenuBar put there, and in every window created later.
    virtual void setApplicationMenu(std::shared_ptr<const MenuBarModel> menu) = 0;
    // SIGTERM/SIGINT and the like: the system asks the application to end.
    virtual void onTerminate(std::function<void()> handler) = 0;
    virtual std::vector<Monitor> monitors() const = 0;
    virtual std::optional<Monitor> primaryMonitor() const = 0;
    virtual PointerPosition cursorPosition() const = 0;
    // The webview engine's version, "major.minor.micro".
    virtual std::string engineVersion() const = 0;
    virtual void showAbout(const std::string& name, const std::string& comments) = 0;
};

// The backend linked into this program; the error says why there is none
// (no display, for example).
Result<std::unique_ptr<Backend>> createBackend();

} // namespace pensly::platform
