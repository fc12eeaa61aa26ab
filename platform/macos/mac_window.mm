#include "platform/macos/mac_window.h"

#include "platform/macos/geometry.h"
#include "platform/macos/mac_backend.h"
#include "platform/macos/mac_menu.h"
#include "platform/macos/mac_webview.h"
#include "platform/macos/screens.h"
#include "platform/macos/strings.h"

using pensly::platform::macos::MacWindow;

@interface PenslyWindowDelegate : NSObject <NSWindowDelegate> {
@public
    MacWindow* owner;
}
@end

@implementation PenslyWindowDelegate
- (BOOL)windowShouldClose:(NSWindow*)sender {
    (void)sender;
    return owner ? owner->shouldClose() : YES;
}
- (void)windowWillClose:(NSNotification*)notification {
    (void)notification;
    if (owner) owner->willClose();
}
- (void)windowDidResize:(NSNotification*)notification {
    (void)notification;
    if (owner) owner->resizedOrMoved();
}
- (void)windowDidMove:(NSNotification*)notification {
    (void)notification;
    if (owner) owner->resizedOrMoved();
}
- (void)windowDidBecomeKey:(NSNotification*)notification {
    (void)notification;
    if (owner) owner->focusChanged(true);
}
- (void)windowDidResignKey:(NSNotification*)notification {
    (void)notification;
    if (owner) owner->focusChanged(false);
}
- (void)windowDidChangeBackingProperties:(NSNotification*)notification {
    (void)notification;
    if (owner) owner->scaleOrThemeChanged();
}
@end

// A window without a title bar takes the keyboard and the menu bar as any
// other; AppKit's default refuses both to a borderless window.
@interface PenslyWindow : NSWindow
@end

@implementation PenslyWindow
- (BOOL)canBecomeKeyWindow {
    return YES;
}
- (BOOL)canBecomeMainWindow {
    return YES;
}
@end

// The content view: hears appearance changes, which no delegate reports.
@interface PenslyContentView : NSView {
@public
    MacWindow* owner;
}
@end

@implementation PenslyContentView
- (void)viewDidChangeEffectiveAppearance {
    [super viewDidChangeEffectiveAppearance];
    if (owner) owner->scaleOrThemeChanged();
}
@end

namespace pensly::platform::macos {

namespace {

Theme applicationTheme() {
    NSAppearanceName match = [NSApp.effectiveAppearance
        bestMatchFromAppearancesWithNames:@[ NSAppearanceNameAqua, NSAppearanceNameDarkAqua ]];
    return [match isEqualToString:NSAppearanceNameDarkAqua] ? Theme::Dark : Theme::Light;
}

} // namespace

MacWindow::MacWindow(MacBackend& backend, WindowSpec spec, WindowEvents events)
    : backend_(backend), spec_(std::move(spec)), events_(std::move(events)) {}

Result<std::unique_ptr<Window>> MacWindow::create(MacBackend& backend, WindowSpec spec,
                                                  WindowEvents events) {
    std::unique_ptr<MacWindow> self(new MacWindow(backend, std::move(spec), std::move(events)));
    const WindowSpec& s = self->spec_;
    NSWindowStyleMask style = 0;
    if (s.decorations) {
        style |= NSWindowStyleMaskTitled;
        if (s.closable) style |= NSWindowStyleMaskClosable;
        if (s.minimizable) style |= NSWindowStyleMaskMiniaturizable;
    }
    if (s.resizable) style |= NSWindowStyleMaskResizable;
    NSWindow* window = [[PenslyWindow alloc] initWithContentRect:NSMakeRect(0, 0, s.width, s.height)
                                                       styleMask:style
                                                         backing:NSBackingStoreBuffered
                                                           defer:NO];
    if (!window) return fail("failed to create the window");
    // The wrapper owns the window; AppKit must not free it on close.
    window.releasedWhenClosed = NO;
    window.title = toNSString(s.title);
    if (s.minWidth > 0 || s.minHeight > 0)
        window.contentMinSize = NSMakeSize(s.minWidth, s.minHeight);
    if (!s.maximizable) [window standardWindowButton:NSWindowZoomButton].enabled = NO;
    if (s.alwaysOnTop) window.level = NSFloatingWindowLevel;
    // Full screen is a space of its own, as with every document window.
    window.collectionBehavior = NSWindowCollectionBehaviorFullScreenPrimary;
    // spec.icon has no place here: the Dock shows the bundle's icon.

    PenslyContentView* content =
        [[PenslyContentView alloc] initWithFrame:NSMakeRect(0, 0, s.width, s.height)];
    content->owner = self.get();
    content.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;
    window.contentView = content;
    PenslyWindowDelegate* delegate = [PenslyWindowDelegate new];
    delegate->owner = self.get();
    window.delegate = delegate;
    self->window_ = window;
    self->owned_ = window;
    self->delegate_ = delegate;
    self->lastTheme_ = applicationTheme();
    self->lastScale_ = window.backingScaleFactor;

    // The system places new windows: cascaded from the top-left of the
    // screen's usable area, not centred.
    NSScreen* screen = [NSScreen mainScreen];
    if (screen) {
        const NSRect usable = screen.visibleFrame;
        [window cascadeTopLeftFromPoint:NSMakePoint(NSMinX(usable) + 20, NSMaxY(usable) - 20)];
    }
    backend.windowOpened(*self);
    if (s.maximized) [window zoom:nil];
    if (s.visible) {
        if (s.focus)
            [window makeKeyAndOrderFront:nil];
        else
            [window orderFront:nil];
    }
    if (s.fullscreen) [window toggleFullScreen:nil];
    return std::unique_ptr<Window>(std::move(self));
}

MacWindow::~MacWindow() {
    backend_.windowClosed(*this);
    for (auto& question : std::exchange(*questions_, {}))
        question->give(false);
    webview_.reset();
    if (window_) {
        NSWindow* window = window_;
        window_ = nil;
        delegate_->owner = nullptr;
        static_cast<PenslyContentView*>(window.contentView)->owner = nullptr;
        window.delegate = nil;
        [window close];
    }
}

bool MacWindow::shouldClose() {
    return !events_.closeRequested || events_.closeRequested();
}

void MacWindow::willClose() {
    if (!window_) return;
    NSWindow* window = window_;
    window_ = nil;
    delegate_->owner = nullptr;
    static_cast<PenslyContentView*>(window.contentView)->owner = nullptr;
    window.delegate = nil;
    // Questions still open in a sheet go unanswered: no.
    for (auto& question : std::exchange(*questions_, {}))
        question->give(false);
    if (ownMenu_ && NSApp.mainMenu == ownMenu_) backend_.showMenuOf(nullptr);
    if (events_.destroyed) events_.destroyed();
}

void MacWindow::resizedOrMoved() {
    const PixelSize size = innerSize();
    const PixelPosition position = outerPosition();
    const bool first = !haveGeometry_;
    haveGeometry_ = true;
    if ((first || size != lastSize_) && events_.resized) events_.resized(size);
    if ((first || position != lastPosition_) && events_.moved) events_.moved(position);
    lastSize_ = size;
    lastPosition_ = position;
}

void MacWindow::focusChanged(bool focused) {
    // The menu bar follows the key window.
    if (focused) backend_.showMenuOf(this);
    if (events_.focusChanged) events_.focusChanged(focused);
}

void MacWindow::scaleOrThemeChanged() {
    if (!window_) return;
    const double scale = window_.backingScaleFactor;
    if (scale != lastScale_) {
        lastScale_ = scale;
        if (events_.scaleChanged) events_.scaleChanged(scale, innerSize());
    }
    const Theme now = applicationTheme();
    if (now != lastTheme_) {
        lastTheme_ = now;
        if (events_.themeChanged) events_.themeChanged(now);
    }
}

std::string MacWindow::title() const {
    return window_ ? toString(window_.title) : std::string();
}

double MacWindow::scaleFactor() const {
    return window_ && window_.backingScaleFactor > 0 ? window_.backingScaleFactor : 1.0;
}

PixelSize MacWindow::innerSize() const {
    if (!window_) return {};
    const NSRect content = [window_ contentRectForFrameRect:window_.frame];
    return sizePixels(content.size.width, content.size.height, scaleFactor());
}

PixelSize MacWindow::outerSize() const {
    if (!window_) return {};
    return sizePixels(window_.frame.size.width, window_.frame.size.height, scaleFactor());
}

PixelPosition MacWindow::innerPosition() const {
    if (!window_) return {};
    const NSRect content = [window_ contentRectForFrameRect:window_.frame];
    return topLeftPixels(NSMinX(content), NSMaxY(content), mainDisplayHeight(), scaleFactor());
}

PixelPosition MacWindow::outerPosition() const {
    if (!window_) return {};
    const NSRect frame = window_.frame;
    return topLeftPixels(NSMinX(frame), NSMaxY(frame), mainDisplayHeight(), scaleFactor());
}

bool MacWindow::isFullscreen() const {
    return window_ && (window_.styleMask & NSWindowStyleMaskFullScreen) != 0;
}
bool MacWindow::isMinimized() const {
    return window_ && [window_ isMiniaturized];
}
bool MacWindow::isMaximized() const {
    return window_ && [window_ isZoomed];
}
bool MacWindow::isFocused() const {
    return window_ && [window_ isKeyWindow];
}
bool MacWindow::isDecorated() const {
    return window_ && (window_.styleMask & NSWindowStyleMaskTitled) != 0;
}
bool MacWindow::isResizable() const {
    return window_ && (window_.styleMask & NSWindowStyleMaskResizable) != 0;
}
bool MacWindow::isMinimizable() const {
    return window_ && (window_.styleMask & NSWindowStyleMaskMiniaturizable) != 0;
}
bool MacWindow::isClosable() const {
    return window_ && (window_.styleMask & NSWindowStyleMaskClosable) != 0;
}
bool MacWindow::isVisible() const {
    return window_ && [window_ isVisible];
}
bool MacWindow::isAlwaysOnTop() const {
    return window_ && window_.level >= NSFloatingWindowLevel;
}

Theme MacWindow::theme() const {
    return applicationTheme();
}

std::optional<Monitor> MacWindow::currentMonitor() const {
    NSScreen* screen = window_ ? window_.screen : nil;
    if (!screen) return std::nullopt;
    return describeScreen(screen);
}

void MacWindow::requestClose() {
    // As the close button does, also for a window without one (where
    // performClose: would only beep).
    if (window_ && shouldClose() && window_) [window_ close];
}

void MacWindow::destroy() {
    if (window_) [window_ close];
}

void MacWindow::maximize() {
    if (window_ && ![window_ isZoomed]) [window_ zoom:nil];
}
void MacWindow::unmaximize() {
    if (window_ && [window_ isZoomed]) [window_ zoom:nil];
}
void MacWindow::minimize() {
    if (window_) [window_ miniaturize:nil];
}
void MacWindow::toggleFullscreen() {
    if (window_) [window_ toggleFullScreen:nil];
}

void MacWindow::setMenuBar(const MenuBarModel* menu) {
    if (!window_) return;
    // One menu bar per screen on a Mac: this window's shows while it is key.
    ownMenu_ = menu && !menu->menus.empty()
                   ? menuBarFromModel(std::make_shared<const MenuBarModel>(*menu))
                   : [[NSMenu alloc] initWithTitle:@""];
    if ([window_ isKeyWindow]) backend_.showMenuOf(this);
}

void MacWindow::popupMenu(const MenuBarModel& menu, std::optional<PixelPosition> at) {
    if (!window_) return;
    NSMenu* popup = popupMenuFromModel(std::make_shared<const MenuBarModel>(menu));
    NSView* anchor = webview_ ? webview_->view() : window_.contentView;
    if (at && anchor) {
        // Page positions count in pixels from the webview's top-left corner.
        const double scale = scaleFactor();
        NSPoint point = NSMakePoint(at->x / scale, at->y / scale);
        if (!anchor.isFlipped) point.y = NSHeight(anchor.bounds) - point.y;
        [popup popUpMenuPositioningItem:nil atLocation:point inView:anchor];
        return;
    }
    NSEvent* event = [NSApp currentEvent];
    if (event && event.window == window_ && anchor)
        [NSMenu popUpContextMenu:popup withEvent:event forView:anchor];
    else
        [popup popUpMenuPositioningItem:nil atLocation:[NSEvent mouseLocation] inView:nil];
}

void MacWindow::ask(const std::string& question, const std::string& yes, const std::string& no,
                    std::function<void(bool)> answer) {
    if (!window_) return answer(false);
    auto pending = std::make_shared<Pending>(Pending{std::move(answer)});
    questions_->push_back(pending);
    NSAlert* alert = [NSAlert new];
    alert.messageText = toNSString(question);
    [alert addButtonWithTitle:toNSString(yes)];
    [alert addButtonWithTitle:toNSString(no)];
    std::weak_ptr<Pending> weak = pending;
    std::weak_ptr<Questions> list = questions_;
    [alert beginSheetModalForWindow:window_
                  completionHandler:^(NSModalResponse response) {
                    auto open = weak.lock();
                    if (!open) return;
                    if (auto questions = list.lock()) std::erase(*questions, open);
                    open->give(response == NSAlertFirstButtonReturn);
                  }];
}

Result<Webview*> MacWindow::createWebview(WebviewSpec spec) {
    if (!window_) return fail("window is gone");
    NSView* content = window_.contentView;
    PENSLY_TRY_ASSIGN(webview_, MacWebview::create(std::move(spec), content.bounds));
    NSView* webView = webview_->view();
    webView.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;
    [content addSubview:webView];
    [window_ makeFirstResponder:webView];
    return static_cast<Webview*>(webview_.get());
}

} // namespace pensly::platform::macos
