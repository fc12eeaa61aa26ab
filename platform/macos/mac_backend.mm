#include "platform/macos/mac_backend.h"

#include "platform/macos/mac_menu.h"
#include "platform/macos/mac_window.h"
#include "platform/macos/screens.h"
#include "platform/macos/strings.h"

#include <signal.h>
#include <string>

using pensly::platform::macos::MacBackend;

namespace {

// Runs in place of the default action, which would end the process; the
// dispatch source still sees the signal. A handler, unlike SIG_IGN, is not
// passed on to the programs the shell starts.
void noteSignal(int) {}

} // namespace

@interface PenslyApplicationDelegate : NSObject <NSApplicationDelegate> {
@public
    MacBackend* backend;
}
@end

@implementation PenslyApplicationDelegate
- (void)applicationDidFinishLaunching:(NSNotification*)notification {
    (void)notification;
    // Only a launched application can take the front; before that the menu
    // bar would stay with the previous application until the user switched.
    [NSApp activateIgnoringOtherApps:YES];
}
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
    (void)sender;
    // The Dock's Quit, logout, restart and shut-down: nothing prevents it.
    // The exit sequence runs before the answer, and AppKit then ends the
    // process with status 0; answering "cancel" instead would stop a logout.
    if (backend) backend->systemTerminate();
    return NSTerminateNow;
}
- (BOOL)applicationShouldHandleReopen:(NSApplication*)sender hasVisibleWindows:(BOOL)flag {
    (void)sender;
    if (backend) backend->reopen(flag);
    // The standard reopen work (restoring a minimized window) only when a
    // window shows; a minimized window comes back from its own Dock tile.
    return flag;
}
- (void)application:(NSApplication*)application openURLs:(NSArray<NSURL*>*)urls {
    (void)application;
    std::vector<std::string> texts;
    for (NSURL* url in urls)
        texts.push_back(pensly::platform::macos::toString(url.absoluteString));
    if (backend) backend->openUrls(std::move(texts));
}
- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender {
    (void)sender;
    // The shell ends itself when its last window goes, through its own exit.
    return NO;
}
@end

namespace pensly::platform {

Result<std::unique_ptr<Backend>> createBackend() {
    if (![NSThread isMainThread]) return fail("the application must start on the main thread");
    NSApplication* app = [NSApplication sharedApplication];
    if (!app) return fail("cannot connect to the window server");
    // A regular application: a Dock icon and a menu bar, also when started
    // outside its bundle.
    if (![app setActivationPolicy:NSApplicationActivationPolicyRegular])
        return fail("cannot become a regular application");
    return std::unique_ptr<Backend>(std::make_unique<macos::MacBackend>());
}

namespace macos {

MacBackend::MacBackend() {
    delegate_ = [PenslyApplicationDelegate new];
    delegate_->backend = this;
    NSApp.delegate = delegate_;
}

MacBackend::~MacBackend() {
    for (dispatch_source_t source in signalSources_)
        dispatch_source_cancel(source);
    delegate_->backend = nullptr;
    if (NSApp.delegate == delegate_) NSApp.delegate = nil;
}

int MacBackend::run(std::function<void()> onReady) {
    // Quit before the loop started: nothing to run. Activation waits for
    // the end of launching (the delegate).
    if (post(std::move(onReady))) [NSApp run];
    // What is still queued never runs; dropping it answers the workers that
    // wait for it.
    tasks_->close();
    return exitCode_;
}

void MacBackend::quit(int code) {
    if (!tasks_->stop()) return;
    exitCode_ = code;
    [NSApp stop:nil];
    // stop: takes effect once the loop has handled an event: give it one.
    NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                       location:NSZeroPoint
                                  modifierFlags:0
                                      timestamp:0
                                   windowNumber:0
                                        context:nil
                                        subtype:0
                                          data1:0
                                          data2:0];
    [NSApp postEvent:wake atStart:NO];
}

bool MacBackend::post(std::function<void()> task) {
    switch (tasks_->post(std::move(task))) {
    case TaskQueue::Posted::Refused:
        return false;
    case TaskQueue::Posted::Queued:
        return true;
    case TaskQueue::Posted::AskTurn:
        break;
    }
    // The main dispatch queue runs also while a menu is open or a sheet
    // shows; its turn runs the batch.
    std::shared_ptr<TaskQueue> tasks = tasks_;
    dispatch_async(dispatch_get_main_queue(), ^{
      tasks->runBatch();
    });
    return true;
}

void MacBackend::onTerminate(std::function<void()> handler) {
    terminate_ = std::move(handler);
    if (signalSources_) return;
    // As on the other desktops: a signal to end asks the application to
    // end, so the exit event and the clean-up run. The signals are read
    // from dispatch sources on the main queue.
    signalSources_ = [NSMutableArray new];
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = noteSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(number, &action, nullptr);
        dispatch_source_t source =
            dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, static_cast<uintptr_t>(number), 0,
                                   dispatch_get_main_queue());
        if (!source) continue;
        MacBackend* backend = this;
        dispatch_source_set_event_handler(source, ^{
          backend->systemTerminate();
        });
        dispatch_resume(source);
        [signalSources_ addObject:source];
    }
}
void MacBackend::onReopen(std::function<void(bool)> handler) {
    reopen_ = std::move(handler);
}
void MacBackend::onOpenUrls(std::function<void(std::vector<std::string>)> handler) {
    openUrls_ = std::move(handler);
}

void MacBackend::systemTerminate() {
    if (terminate_) terminate_();
}
void MacBackend::reopen(bool hasVisibleWindows) {
    if (reopen_) reopen_(hasVisibleWindows);
}
void MacBackend::openUrls(std::vector<std::string> urls) {
    if (openUrls_) openUrls_(std::move(urls));
}

Result<std::unique_ptr<Window>> MacBackend::createWindow(WindowSpec spec, WindowEvents events) {
    return MacWindow::create(*this, std::move(spec), std::move(events));
}

void MacBackend::setApplicationMenu(std::shared_ptr<const MenuBarModel> menu) {
    if (menu && menu->menus.empty()) menu.reset();
    appMenuModel_ = std::move(menu);
    // Without menus the bar keeps only the application menu AppKit needs.
    appMenu_ = appMenuModel_ ? menuBarFromModel(appMenuModel_) : [[NSMenu alloc] initWithTitle:@""];
    // The application menu replaces the bars that windows were given.
    for (MacWindow* window : windows_)
        window->dropOwnMenu();
    NSApp.mainMenu = appMenu_;
}

void MacBackend::showMenuOf(MacWindow* window) {
    NSMenu* own = window ? window->ownMenu() : nil;
    NSMenu* wanted = own ? own : appMenu_;
    if (wanted && NSApp.mainMenu != wanted) NSApp.mainMenu = wanted;
}

void MacBackend::windowOpened(MacWindow& window) {
    windows_.push_back(&window);
}

void MacBackend::windowClosed(MacWindow& window) {
    std::erase(windows_, &window);
}

std::vector<Monitor> MacBackend::monitors() const {
    std::vector<Monitor> out;
    for (NSScreen* screen in [NSScreen screens])
        out.push_back(describeScreen(screen));
    return out;
}

std::optional<Monitor> MacBackend::primaryMonitor() const {
    // The first screen holds the menu bar and the origin of the coordinates.
    NSScreen* main = [NSScreen screens].firstObject;
    if (!main) return std::nullopt;
    return describeScreen(main);
}

PointerPosition MacBackend::cursorPosition() const {
    return pointerPixels([NSEvent mouseLocation]);
}

std::string MacBackend::engineVersion() const {
    // WebKit's bundle version ("19618.1.15.11.14"): its first three parts.
    NSBundle* webkit = [NSBundle bundleForClass:[WKWebView class]];
    NSString* version = webkit.infoDictionary[@"CFBundleVersion"];
    std::string parts[3] = {"0", "0", "0"};
    if ([version isKindOfClass:[NSString class]]) {
        NSArray<NSString*>* pieces = [version componentsSeparatedByString:@"."];
        for (NSUInteger i = 0; i < 3 && i < pieces.count; ++i)
            if (pieces[i].length > 0) parts[i] = toString(pieces[i]);
    }
    return parts[0] + "." + parts[1] + "." + parts[2];
}

std::optional<std::string> MacBackend::applicationDisplayName() const {
    // The bundle's display name, or the process name outside a bundle.
    NSString* name = [[NSRunningApplication currentApplication] localizedName];
    if (name.length == 0) return std::nullopt;
    return toString(name);
}

void MacBackend::showAbout(const std::string& name, const std::string& comments) {
    // The standard panel has no place for the comments.
    (void)comments;
    showAboutPanel(name);
}

} // namespace macos
} // namespace pensly::platform
