/*
 * Converts text both ways between the shell's UTF-8 strings and NSString; neither direction gives
 * nil or null, and text that cannot be converted becomes empty.
 */
#pragma once
// Text between the shell's UTF-8 strings and Foundation's NSString.
#include "platform/macos/webkit_imports.h"

#include <string>

namespace pensly::platform::macos {

inline NSString* toNSString(const std::string& text) {
    NSString* out = [[NSString alloc] initWithBytes:text.data()
                                             length:text.size()
                                           encoding:NSUTF8StringEncoding];
    // initWithBytes gives nil for bytes that are not valid UTF-8, so such input comes back as an
    // empty NSString.
    return out ? out : @"";
}

inline std::string toString(NSString* text) {
    if (!text) return {};
    const char* utf8 = [text UTF8String];
    return utf8 ? std::string(utf8) : std::string();
}

} // namespace pensly::platform::macos
