#pragma once
// A custom URL scheme of a webview, answered by the shell.
#include "platform/macos/webkit_imports.h"
#include "platform/platform.h"

// Hands each request to the scheme's handler. The reply may come from any
// thread, once; it is written on the main thread, and never to a task that
// WebKit has stopped meanwhile.
@interface PenslySchemeHandler : NSObject <WKURLSchemeHandler>
- (instancetype)initWithScheme:(const pensly::platform::SchemeSpec&)scheme;
@end
