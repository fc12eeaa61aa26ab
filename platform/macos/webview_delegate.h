#pragma once
// What a webview's page asks of the shell: messages to the script message
// handler, new windows, script dialogs, camera and microphone, file choice,
// responses it cannot show, the end of its content process.
#include "platform/macos/webkit_imports.h"

namespace pensly::platform::macos {
class MacWebview;
}

@interface PenslyWebviewDelegate
    : NSObject <WKNavigationDelegate, WKUIDelegate, WKScriptMessageHandler, WKDownloadDelegate> {
@public
    // Null once the webview is gone.
    pensly::platform::macos::MacWebview* owner;
}
@end
