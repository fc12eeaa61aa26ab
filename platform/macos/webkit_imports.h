#pragma once
// AppKit and WebKit as this backend uses them. On a Mac they come from the
// SDK. The compile check that runs on other systems reads GNUstep's AppKit
// and Foundation and declares the WebKit names (and the few newer AppKit
// ones GNUstep lacks) itself, exactly as the SDK does.
#import <AppKit/AppKit.h>
#ifdef __APPLE__
#import <WebKit/WebKit.h>
#else
#include "apple_declarations.h" // tests/macos, on the compile check's include path
#endif
