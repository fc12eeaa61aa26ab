// The administrator step of an install on macOS: the AppleScript runs through
// NSAppleScript, whose "with administrator privileges" makes the system ask
// for an administrator's name and password. AppleScript runs on the main
// thread; an install task waits there for the answer.
#include "update/admin_script.h"

#import <Foundation/Foundation.h>
#if defined(GNUSTEP)
// The compile check on Linux: the names that GNUstep lacks.
#include "tests/macos/apple_declarations.h"
#endif

namespace pensly::update {

int runAdministratorAppleScript(const std::string& source) {
    const char* text = source.c_str();
    __block int status = 1;
    void (^run)(void) = ^{
      @autoreleasepool {
          NSString* code = [NSString stringWithUTF8String:text];
          if (code == nil) return;
          NSAppleScript* script = [[NSAppleScript alloc] initWithSource:code];
          NSDictionary* error = nil;
          // Compiles, then runs; nil with an error dictionary when the user
          // cancels, the password is wrong or the shell command fails.
          NSAppleEventDescriptor* result = [script executeAndReturnError:&error];
          status = (result != nil && error == nil) ? 0 : 1;
      }
    };
    if ([NSThread isMainThread]) {
        run();
    } else {
        NSBlockOperation* operation = [NSBlockOperation blockOperationWithBlock:run];
        [[NSOperationQueue mainQueue] addOperations:@[ operation ] waitUntilFinished:YES];
    }
    return status;
}

} // namespace pensly::update
