#pragma once
// The windowing layer: the only way portable code reaches windows, webviews,
// menus and the event loop. One backend per folder (gtk/, headless/), chosen
// at link time through createBackend().
#include "base/result.h"
#include "platform/menu_model.h"
#include "platform/types.h"

#include <functional>
#include <memory>
#include <optional>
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

class Webview;

// The script world of the shell's own page scripts.
inline constexpr const char* kShellWorld = "pensly";

// A custom URL scheme of a webview.
struct SchemeSpec {
    std::string name;
    // Null: every request is answered "not found".
    std::function<void(SchemeRequest, SchemeResponder)> handler;
    bool secure = false;      // a secure context: https pages may call it
    bool corsEnabled = false; // answers cross-origin requests under CORS rules
};

enum class ScriptDialogKind { Alert, Confirm, Prompt, BeforeUnload };

struct ScriptDialogAnswer {
    bool confirmed = false;          // Confirm, BeforeUnload: leave the page
    std::optional<std::string> text; // Prompt: none is the page's null
};

// Camera and microphone.
struct MediaRequest {
    bool audio = false;
    bool video = false;
};

// What a webview does when its page asks for more than its own document. The
// product's choices live with the application; a null rule refuses (or, for
// the web process, does nothing).
struct WebviewRules {
    // A page opens a window (window.open, a link with a target): true lets it.
    std::function<bool(const std::string& url)> newWindow;
    // A response the webview cannot show, which would become a download:
    // true lets it; false keeps the page as it is.
    std::function<bool(const std::string& mimeType)> download;
    // alert, confirm, prompt and the leave-page question; null: the
    // backend's own dialogs.
    std::function<ScriptDialogAnswer(ScriptDialogKind, const std::string& message)> scriptDialog;
    // Call `decide` once, now or later, on the main thread.
    std::function<void(MediaRequest, std::function<void(bool allow)> decide)> media;
    // The web content process ended (crashed or was killed).
    std::function<void(Webview&)> contentProcessEnded;
};

struct WebviewSpec {
    std::string label;
    std::string url;
    // Injected at document start into the main frame, in this order, in the
    // page's own script world.
    std::vector<std::string> userScripts;
    // Injected at document start into the main frame before userScripts, in
    // the shell's own script world (kShellWorld): what these scripts hold is
    // out of reach of every script of the page and of its frames.
    std::vector<std::string> shellWorldScripts;
    std::string dataDirectory; // persistent store; empty: backend default
    // Registered on first use of the store; a name already registered there
    // keeps its flags, and its requests go to the handler of the webview
    // that made them.
    std::vector<SchemeSpec> schemes;
    // The script message handler of the shell's own script world
    // (`window.webkit.messageHandlers.<name>` there; the page's world and
    // frames have none). frameUrl is the address of the document that
    // posted: the committed main-frame document; messages posted while a
    // load is pending are dropped, never attributed to the page being
    // loaded, and a text longer than kMaxCallBytes is dropped unread.
    // `answer` settles the post in the shell's world with a text, where the
    // backend can (an empty function elsewhere): call it at most once, from
    // any thread; a message dropped unanswered settles with "".
    std::string messageHandlerName;
    std::function<void(std::string frameUrl, std::string message, MessageAnswer answer)> message;
    std::function<void(const DragEvent&)> drag;
    // A new document committed in the main frame: a load, a reload, a
    // navigation, or the reload after the web process ended. What the shell
    // kept for the document before it ends here. Main thread.
    std::function<void(const std::string& url)> documentCommitted;
    WebviewRules rules;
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
    virtual void reload() = 0;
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
    // A question with two answers, modal to this window; `answer` is called
    // once on the main thread (false when the window goes first).
    virtual void ask(const std::string& question, const std::string& yes, const std::string& no,
                     std::function<void(bool yes)> answer) = 0;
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
    // The name the desktop shows for the running application (on a Mac, the
    // bundle's display name); none where the desktop keeps no such name.
    virtual std::optional<std::string> applicationDisplayName() const { return std::nullopt; }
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
    // SIGTERM/SIGINT, the Dock's Quit, logging out: the system asks the
    // application to end. The handler calls quit(0) and finishes what must
    // happen before the process ends: a backend may end the process with
    // status 0 as soon as it returns.
    virtual void onTerminate(std::function<void()> handler) = 0;
    // The user asked the running application to come forward again (a click
    // on its Dock icon); `hasVisibleWindows` tells whether any window shows.
    // Backends whose desktop has no such request never call it.
    virtual void onReopen(std::function<void(bool hasVisibleWindows)> handler) { (void)handler; }
    // The system handed the running application URLs or files to open
    // (documents dropped on its icon, a URL scheme it claims). Backends whose
    // desktop does not deliver them this way never call it.
    virtual void onOpenUrls(std::function<void(std::vector<std::string> urls)> handler) {
        (void)handler;
    }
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
