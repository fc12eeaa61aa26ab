#include "platform/macos/webview_delegate.h"

#include "platform/macos/mac_webview.h"
#include "platform/macos/strings.h"

#include <memory>
#include <optional>
#include <utility>

using pensly::platform::MediaRequest;
using pensly::platform::ScriptDialogAnswer;
using pensly::platform::ScriptDialogKind;
using pensly::platform::WebviewRules;
using pensly::platform::macos::toNSString;
using pensly::platform::macos::toString;

namespace {

// The address of the document that posted, from the frame WebKit names as
// the sender: its request's address when that lies within its security
// origin, the origin itself otherwise; none for an opaque origin.
std::optional<std::string> senderAddress(WKFrameInfo* frame) {
    WKSecurityOrigin* origin = frame.securityOrigin;
    if (!origin || origin.protocol.length == 0) return std::nullopt;
    std::string base = toString(origin.protocol) + "://" + toString(origin.host);
    if (origin.port != 0) base += ":" + std::to_string(origin.port);
    const std::string url = toString(frame.request.URL.absoluteString);
    if (url.starts_with(base) && (url.size() == base.size() || url[base.size()] == '/' ||
                                  url[base.size()] == '?' || url[base.size()] == '#'))
        return url;
    return base + "/";
}

// The shell's own dialogs, for a webview whose rules leave them to it.
ScriptDialogAnswer ownDialog(ScriptDialogKind kind, NSString* message, NSString* defaultText) {
    NSAlert* alert = [NSAlert new];
    alert.messageText = message ? message : @"";
    [alert addButtonWithTitle:@"OK"];
    NSTextField* field = nil;
    if (kind != ScriptDialogKind::Alert) [alert addButtonWithTitle:@"Cancel"];
    if (kind == ScriptDialogKind::Prompt) {
        field = [[NSTextField alloc] initWithFrame:NSMakeRect(0, 0, 260, 24)];
        field.stringValue = defaultText ? defaultText : @"";
        alert.accessoryView = field;
    }
    const bool ok = [alert runModal] == NSAlertFirstButtonReturn;
    ScriptDialogAnswer answer;
    answer.confirmed = ok;
    if (ok && field) answer.text = toString(field.stringValue);
    return answer;
}

ScriptDialogAnswer dialog(const WebviewRules& rules, ScriptDialogKind kind, NSString* message,
                          NSString* defaultText = nil) {
    if (rules.scriptDialog) return rules.scriptDialog(kind, toString(message));
    return ownDialog(kind, message, defaultText);
}

} // namespace

@implementation PenslyWebviewDelegate

// WKScriptMessageHandler

- (void)userContentController:(WKUserContentController*)controller
      didReceiveScriptMessage:(WKScriptMessage*)message {
    (void)controller;
    if (!owner || ![message.body isKindOfClass:[NSString class]]) return;
    // WebKit names the sender: a document whose address cannot be told is
    // refused.
    auto sender = senderAddress(message.frameInfo);
    if (!sender) return;
    NSString* body = static_cast<NSString*>(message.body);
    owner->messagePosted(message.frameInfo.isMainFrame, std::move(sender), body.length,
                         [body] { return toString(body); });
}

// WKUIDelegate

- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures {
    (void)webView;
    (void)configuration;
    (void)windowFeatures;
    if (owner && owner->spec().rules.newWindow)
        owner->spec().rules.newWindow(toString(navigationAction.request.URL.absoluteString));
    // This backend opens no windows for pages.
    return nil;
}

- (void)webView:(WKWebView*)webView
    runJavaScriptAlertPanelWithMessage:(NSString*)message
                      initiatedByFrame:(WKFrameInfo*)frame
                     completionHandler:(void (^)(void))completionHandler {
    (void)webView;
    (void)frame;
    if (owner) dialog(owner->spec().rules, ScriptDialogKind::Alert, message);
    completionHandler();
}

- (void)webView:(WKWebView*)webView
    runJavaScriptConfirmPanelWithMessage:(NSString*)message
                        initiatedByFrame:(WKFrameInfo*)frame
                       completionHandler:(void (^)(BOOL result))completionHandler {
    (void)webView;
    (void)frame;
    const bool confirmed =
        owner && dialog(owner->spec().rules, ScriptDialogKind::Confirm, message).confirmed;
    completionHandler(confirmed ? YES : NO);
}

- (void)webView:(WKWebView*)webView
    runJavaScriptTextInputPanelWithPrompt:(NSString*)prompt
                              defaultText:(NSString*)defaultText
                         initiatedByFrame:(WKFrameInfo*)frame
                        completionHandler:(void (^)(NSString* result))completionHandler {
    (void)webView;
    (void)frame;
    // Unanswered, the prompt gives the page null.
    std::optional<std::string> text;
    if (owner)
        text = dialog(owner->spec().rules, ScriptDialogKind::Prompt, prompt, defaultText).text;
    completionHandler(text ? toNSString(*text) : nil);
}

- (void)webView:(WKWebView*)webView
    requestMediaCapturePermissionForOrigin:(WKSecurityOrigin*)origin
                          initiatedByFrame:(WKFrameInfo*)frame
                                      type:(WKMediaCaptureType)type
                           decisionHandler:(void (^)(WKPermissionDecision decision))decisionHandler
    API_AVAILABLE(macos(12.0)) {
    (void)webView;
    (void)origin;
    (void)frame;
    if (!owner || !owner->spec().rules.media) {
        decisionHandler(WKPermissionDecisionDeny);
        return;
    }
    MediaRequest asked;
    asked.video = type == WKMediaCaptureTypeCamera || type == WKMediaCaptureTypeCameraAndMicrophone;
    asked.audio =
        type == WKMediaCaptureTypeMicrophone || type == WKMediaCaptureTypeCameraAndMicrophone;
    // The first decision counts.
    void (^handler)(WKPermissionDecision) = [decisionHandler copy];
    auto decided = std::make_shared<bool>(false);
    owner->spec().rules.media(asked, [handler, decided](bool allow) {
        if (std::exchange(*decided, true)) return;
        handler(allow ? WKPermissionDecisionGrant : WKPermissionDecisionDeny);
    });
}

- (void)webView:(WKWebView*)webView
    runOpenPanelWithParameters:(WKOpenPanelParameters*)parameters
              initiatedByFrame:(WKFrameInfo*)frame
             completionHandler:(void (^)(NSArray<NSURL*>* URLs))completionHandler {
    (void)frame;
    // The standard open panel, as the input element asks; cancelled, the
    // page gets no files.
    NSOpenPanel* panel = [NSOpenPanel openPanel];
    panel.canChooseFiles = YES;
    panel.canChooseDirectories = parameters.allowsDirectories;
    panel.allowsMultipleSelection = parameters.allowsMultipleSelection;
    void (^done)(NSModalResponse) = ^(NSModalResponse response) {
      completionHandler(response == NSModalResponseOK ? panel.URLs : nil);
    };
    if (webView.window)
        [panel beginSheetModalForWindow:webView.window completionHandler:done];
    else
        done([panel runModal]);
}

// WKNavigationDelegate

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationResponse:(WKNavigationResponse*)navigationResponse
                      decisionHandler:(void (^)(WKNavigationResponsePolicy))decisionHandler {
    (void)webView;
    if (navigationResponse.canShowMIMEType) {
        decisionHandler(WKNavigationResponsePolicyAllow);
        return;
    }
    // A response the webview cannot show becomes a download only when the
    // rules let it; otherwise the page stays as it is.
    const WebviewRules* rules = owner ? &owner->spec().rules : nullptr;
    const bool download =
        rules && rules->download && rules->download(toString(navigationResponse.response.MIMEType));
    if (download) {
        if (@available(macOS 11.3, *)) {
            decisionHandler(WKNavigationResponsePolicyDownload);
            return;
        }
    }
    decisionHandler(WKNavigationResponsePolicyCancel);
}

- (void)webView:(WKWebView*)webView
    navigationResponse:(WKNavigationResponse*)navigationResponse
     didBecomeDownload:(WKDownload*)download API_AVAILABLE(macos(11.3)) {
    (void)webView;
    (void)navigationResponse;
    download.delegate = self;
}

- (void)webView:(WKWebView*)webView didCommitNavigation:(WKNavigation*)navigation {
    (void)navigation;
    if (owner && owner->spec().documentCommitted)
        owner->spec().documentCommitted(toString(webView.URL.absoluteString));
}

- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView {
    (void)webView;
    if (owner && owner->spec().rules.contentProcessEnded)
        owner->spec().rules.contentProcessEnded(*owner);
}

// WKDownloadDelegate: a download the rules let through goes to the user's
// Downloads folder under the name the server suggests, never over a file
// that is already there.

- (void)download:(WKDownload*)download
    decideDestinationUsingResponse:(NSURLResponse*)response
                 suggestedFilename:(NSString*)suggestedFilename
                 completionHandler:(void (^)(NSURL* destination))completionHandler
    API_AVAILABLE(macos(11.3)) {
    (void)download;
    (void)response;
    NSString* name = suggestedFilename.lastPathComponent;
    NSURL* folder = [[NSFileManager defaultManager] URLsForDirectory:NSDownloadsDirectory
                                                           inDomains:NSUserDomainMask]
                        .firstObject;
    if (!folder || name.length == 0 || [name isEqualToString:@"."] ||
        [name isEqualToString:@".."] || [name hasPrefix:@"."]) {
        completionHandler(nil);
        return;
    }
    NSURL* target = [folder URLByAppendingPathComponent:name isDirectory:NO];
    if ([[NSFileManager defaultManager] fileExistsAtPath:target.path]) {
        completionHandler(nil);
        return;
    }
    completionHandler(target);
}

@end
