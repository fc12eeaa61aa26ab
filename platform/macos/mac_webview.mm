#include "platform/macos/mac_webview.h"

#include "platform/macos/geometry.h"
#include "platform/macos/scheme_handler.h"
#include "platform/macos/strings.h"
#include "platform/macos/webview_delegate.h"

using pensly::platform::DragEvent;
using pensly::platform::macos::MacWebview;

// The webview itself: file drags from other programs are the shell's, and a
// click that activates the window is not the page's.
@interface PenslyWebView : WKWebView {
@public
    MacWebview* owner;
    BOOL fileDrag;
}
@end

namespace {

std::vector<std::string> draggedPaths(id<NSDraggingInfo> info) {
    std::vector<std::string> paths;
    NSArray* urls =
        [info.draggingPasteboard readObjectsForClasses:@[ [NSURL class] ]
                                               options:@{
                                                   NSPasteboardURLReadingFileURLsOnlyKey : @(YES)
                                               }];
    for (NSURL* url in urls)
        if (url.fileURL && url.path) paths.push_back(pensly::platform::macos::toString(url.path));
    return paths;
}

// Files dragged in from elsewhere; drags that start in the page stay the
// page's.
bool isExternalFileDrag(id<NSDraggingInfo> info) {
    return info.draggingSource == nil && !draggedPaths(info).empty();
}

} // namespace

@implementation PenslyWebView

- (BOOL)acceptsFirstMouse:(NSEvent*)event {
    (void)event;
    return NO;
}

- (NSPoint)pointOf:(id<NSDraggingInfo>)info {
    return [self convertPoint:info.draggingLocation fromView:nil];
}

- (NSDragOperation)draggingEntered:(id<NSDraggingInfo>)info {
    fileDrag = owner && isExternalFileDrag(info);
    if (!fileDrag) return [super draggingEntered:info];
    owner->drag(DragEvent::Kind::Enter, draggedPaths(info), [self pointOf:info]);
    return NSDragOperationCopy;
}

- (NSDragOperation)draggingUpdated:(id<NSDraggingInfo>)info {
    if (!fileDrag) return [super draggingUpdated:info];
    if (owner) owner->drag(DragEvent::Kind::Over, {}, [self pointOf:info]);
    return NSDragOperationCopy;
}

- (void)draggingExited:(id<NSDraggingInfo>)info {
    if (!fileDrag) return [super draggingExited:info];
    fileDrag = NO;
    if (owner) owner->drag(DragEvent::Kind::Leave, {}, [self pointOf:info]);
}

- (BOOL)prepareForDragOperation:(id<NSDraggingInfo>)info {
    return fileDrag ? YES : [super prepareForDragOperation:info];
}

- (BOOL)performDragOperation:(id<NSDraggingInfo>)info {
    if (!fileDrag) return [super performDragOperation:info];
    fileDrag = NO;
    if (owner) owner->drag(DragEvent::Kind::Drop, draggedPaths(info), [self pointOf:info]);
    return YES;
}

- (void)concludeDragOperation:(id<NSDraggingInfo>)info {
    // An optional method of the dragging protocol: WKWebView need not have
    // it.
    if (!fileDrag && [WKWebView instancesRespondToSelector:@selector(concludeDragOperation:)])
        [super concludeDragOperation:info];
}

@end

namespace pensly::platform::macos {

namespace {

double scaleOf(NSView* view) {
    const double scale = view.window ? view.window.backingScaleFactor : 0;
    return scale > 0 ? scale : 1.0;
}

SEL editingSelector(EditingCommand command) {
    switch (command) {
    case EditingCommand::Undo:
        return @selector(undo:);
    case EditingCommand::Redo:
        return @selector(redo:);
    case EditingCommand::Cut:
        return @selector(cut:);
    case EditingCommand::Copy:
        return @selector(copy:);
    case EditingCommand::Paste:
        return @selector(paste:);
    case EditingCommand::SelectAll:
        return @selector(selectAll:);
    }
    return nullptr;
}

} // namespace

Result<std::unique_ptr<MacWebview>> MacWebview::create(WebviewSpec spec, NSRect frame) {
    std::unique_ptr<MacWebview> self(new MacWebview(std::move(spec)));
    const WebviewSpec& s = self->spec_;
    WKWebViewConfiguration* config = [WKWebViewConfiguration new];
    // The system's default persistent store, which macOS keeps per
    // application: cookies, local storage and caches survive restarts. The
    // data directory, which separates applications elsewhere, has no part
    // in it.
    config.websiteDataStore = [WKWebsiteDataStore defaultDataStore];
    config.preferences.javaScriptCanOpenWindowsAutomatically = NO;
    for (const auto& scheme : s.schemes) {
        // WebKit has no secure or CORS flags for the schemes it hands over:
        // pages reach them as any other, and the replies carry the
        // Access-Control headers.
        PenslySchemeHandler* handler = [[PenslySchemeHandler alloc] initWithScheme:scheme];
        @try {
            [config setURLSchemeHandler:handler forURLScheme:toNSString(scheme.name)];
        } @catch (NSException* exception) {
            return fail("cannot register the URL scheme " + scheme.name + ": " +
                        toString(exception.reason));
        }
    }
    WKUserContentController* content = config.userContentController;
    // The shell's own scripts in a content world of their own, which the
    // page's scripts cannot reach (macOS 11 and later).
    WKContentWorld* shellWorld = [WKContentWorld worldWithName:@(kShellWorld)];
    auto addScripts = [&](const std::vector<std::string>& sources, WKContentWorld* world) {
        for (const auto& source : sources) {
            WKUserScript* script =
                [[WKUserScript alloc] initWithSource:toNSString(source)
                                       injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                    forMainFrameOnly:YES
                                      inContentWorld:world];
            [content addUserScript:script];
        }
    };
    addScripts(s.shellWorldScripts, shellWorld);
    addScripts(s.userScripts, WKContentWorld.pageWorld);
    PenslyWebviewDelegate* delegate = [PenslyWebviewDelegate new];
    delegate->owner = self.get();
    if (!s.messageHandlerName.empty())
        [content addScriptMessageHandler:delegate
                            contentWorld:shellWorld
                                    name:toNSString(s.messageHandlerName)];

    PenslyWebView* view = [[PenslyWebView alloc] initWithFrame:frame configuration:config];
    if (!view) return fail("failed to create the webview");
    view->owner = self.get();
    view.navigationDelegate = delegate;
    view.UIDelegate = delegate;
    view.allowsBackForwardNavigationGestures = NO;
    view.allowsMagnification = NO;
    view.allowsLinkPreview = YES;
    if (s.developerExtras) {
        if (@available(macOS 13.3, *)) view.inspectable = YES;
    }
    [view registerForDraggedTypes:@[ NSPasteboardTypeFileURL ]];
    self->view_ = view;
    self->delegate_ = delegate;

    NSURL* url = [NSURL URLWithString:toNSString(s.url)];
    if (!url) return fail("not a valid address: " + s.url);
    [view loadRequest:[NSURLRequest requestWithURL:url]];
    return self;
}

MacWebview::~MacWebview() {
    if (delegate_) delegate_->owner = nullptr;
    if (view_) {
        view_->owner = nullptr;
        [view_ stopLoading];
        view_.navigationDelegate = nil;
        view_.UIDelegate = nil;
        if (!spec_.messageHandlerName.empty())
            [view_.configuration.userContentController
                removeScriptMessageHandlerForName:toNSString(spec_.messageHandlerName)
                                     contentWorld:[WKContentWorld worldWithName:@(kShellWorld)]];
        [view_ removeFromSuperview];
    }
}

NSView* MacWebview::view() const {
    return view_;
}

void MacWebview::drag(DragEvent::Kind kind, std::vector<std::string> paths, NSPoint inView) {
    if (!spec_.drag) return;
    const double scale = scaleOf(view_);
    // Pixels from the webview's top-left corner.
    const double y = view_.isFlipped ? inView.y : NSHeight(view_.bounds) - inView.y;
    DragEvent event;
    event.kind = kind;
    event.paths = std::move(paths);
    event.position = {toPixel(inView.x * scale), toPixel(y * scale)};
    spec_.drag(event);
}

void MacWebview::evaluateScript(const std::string& script) {
    [view_ evaluateJavaScript:toNSString(script) completionHandler:nil];
}

std::string MacWebview::currentUrl() const {
    return toString(view_.URL.absoluteString);
}

PixelPosition MacWebview::position() const {
    NSView* parent = view_.superview;
    if (!parent) return {};
    const NSRect frame = view_.frame;
    const double top = parent.isFlipped ? NSMinY(frame) : NSHeight(parent.bounds) - NSMaxY(frame);
    const double scale = scaleOf(view_);
    return {toPixel(NSMinX(frame) * scale), toPixel(top * scale)};
}

PixelSize MacWebview::size() const {
    return sizePixels(NSWidth(view_.bounds), NSHeight(view_.bounds), scaleOf(view_));
}

void MacWebview::editingCommand(EditingCommand command) {
    // Along the responder chain from this webview, so that the command
    // reaches its focused element even when another window is key.
    if (SEL action = editingSelector(command)) [view_ tryToPerform:action with:nil];
}

void MacWebview::reload() {
    [view_ reload];
}

} // namespace pensly::platform::macos
