#pragma once
// A window: NSWindow with its delegate, holding one webview.
#include "platform/macos/webkit_imports.h"
#include "platform/platform.h"

#include <memory>
#include <vector>

@class PenslyWindowDelegate;

namespace pensly::platform::macos {

class MacBackend;
class MacWebview;

class MacWindow final : public Window {
public:
    static Result<std::unique_ptr<Window>> create(MacBackend& backend, WindowSpec spec,
                                                  WindowEvents events);
    ~MacWindow() override;

    const std::string& label() const override { return spec_.label; }
    std::string title() const override;
    PixelSize innerSize() const override;
    PixelSize outerSize() const override;
    PixelPosition innerPosition() const override;
    PixelPosition outerPosition() const override;
    double scaleFactor() const override;
    bool isFullscreen() const override;
    bool isMinimized() const override;
    bool isMaximized() const override;
    bool isFocused() const override;
    bool isDecorated() const override;
    bool isResizable() const override;
    bool isMaximizable() const override { return spec_.maximizable; }
    bool isMinimizable() const override;
    bool isClosable() const override;
    bool isVisible() const override;
    bool isEnabled() const override { return window_ != nil; }
    bool isAlwaysOnTop() const override;
    Theme theme() const override;
    std::optional<Monitor> currentMonitor() const override;
    void requestClose() override;
    void destroy() override;
    void maximize() override;
    void unmaximize() override;
    void minimize() override;
    void toggleFullscreen() override;
    void setMenuBar(const MenuBarModel* menu) override;
    void popupMenu(const MenuBarModel& menu, std::optional<PixelPosition> at) override;
    void ask(const std::string& question, const std::string& yes, const std::string& no,
             std::function<void(bool)> answer) override;
    Result<Webview*> createWebview(WebviewSpec spec) override;

    // Delegate calls, main thread.
    bool shouldClose();
    void willClose();
    void resizedOrMoved();
    void focusChanged(bool focused);
    void scaleOrThemeChanged();

    NSMenu* ownMenu() const { return ownMenu_; }
    void dropOwnMenu() { ownMenu_ = nil; }

private:
    MacWindow(MacBackend& backend, WindowSpec spec, WindowEvents events);

    // A question waiting in a sheet; answered once.
    struct Pending {
        std::function<void(bool)> answer;
        void give(bool yes) {
            if (auto once = std::exchange(answer, nullptr)) once(yes);
        }
    };
    // Shared with the sheets' completion handlers, which may run after the
    // wrapper is gone: an answered question leaves the list.
    using Questions = std::vector<std::shared_ptr<Pending>>;

    MacBackend& backend_;
    WindowSpec spec_;
    WindowEvents events_;
    NSWindow* window_ = nil; // nil once closed
    // The window itself, also after closing: AppKit may still be closing it
    // when the wrapper learns of it, so it lives as long as the wrapper.
    NSWindow* owned_ = nil;
    PenslyWindowDelegate* delegate_ = nil;
    NSMenu* ownMenu_ = nil;
    std::unique_ptr<MacWebview> webview_;
    std::shared_ptr<Questions> questions_ = std::make_shared<Questions>();
    PixelSize lastSize_;
    PixelPosition lastPosition_;
    bool haveGeometry_ = false;
    double lastScale_ = 0;
    Theme lastTheme_ = Theme::Light;
};

} // namespace pensly::platform::macos
