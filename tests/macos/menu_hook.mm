// A test-only hook of the end-to-end program on macOS (tests/e2e links it
// into pensly-e2e; the product never has it). The smoke test acts on the
// menu bar from inside the program, so it needs neither System Events nor
// the program being in front. When PENSLY_TEST_MENU_FIFO names a FIFO, each
// line written to it is done on the main thread:
//   choose <menu>/<item>         performs the item's action (titles as shown)
//   press <key> [command] [shift] [option] [control]
//                                offers the menu bar a key-down event of that
//                                key, which AppKit matches against the key
//                                equivalents as for a real key press
// and answered on stderr: "menu hook: <line>: <done|handled|not handled|
// not found>" (a chosen item is answered before it acts, a pressed key
// after).
#include "platform/macos/webkit_imports.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void answer(NSString* line, const char* result) {
    std::fprintf(stderr, "menu hook: %s: %s\n", line.UTF8String, result);
    std::fflush(stderr);
}

NSMenuItem* itemAt(NSMenu* menu, NSString* path) {
    NSMenuItem* found = nil;
    for (NSString* title in [path componentsSeparatedByString:@"/"]) {
        if (!menu) return nil;
        found = nil;
        for (NSMenuItem* item in menu.itemArray)
            if ([item.title isEqualToString:title]) found = item;
        if (!found) return nil;
        menu = found.submenu;
    }
    return found;
}

void choose(NSString* line, NSString* path) {
    NSMenuItem* item = itemAt(NSApp.mainMenu, path);
    if (!item || !item.menu) return answer(line, "not found");
    answer(line, "done");
    [item.menu performActionForItemAtIndex:[item.menu indexOfItem:item]];
}

void press(NSString* line, NSArray<NSString*>* words) {
    if (words.count < 2) return answer(line, "not found");
    NSString* key = words[1];
    NSEventModifierFlags flags = 0;
    for (NSString* word in words) {
        if ([word isEqualToString:@"command"]) flags |= NSEventModifierFlagCommand;
        if ([word isEqualToString:@"shift"]) flags |= NSEventModifierFlagShift;
        if ([word isEqualToString:@"option"]) flags |= NSEventModifierFlagOption;
        if ([word isEqualToString:@"control"]) flags |= NSEventModifierFlagControl;
    }
    NSEvent* event = [NSEvent keyEventWithType:NSEventTypeKeyDown
                                      location:NSZeroPoint
                                 modifierFlags:flags
                                     timestamp:0
                                  windowNumber:0
                                       context:nil
                                    characters:key
                   charactersIgnoringModifiers:key
                                     isARepeat:NO
                                       keyCode:0];
    // AppKit's own matching, as for a key pressed while the program is in
    // front. The answer comes after the action: not for an item that ends
    // the program.
    const BOOL handled = [NSApp.mainMenu performKeyEquivalent:event];
    answer(line, handled ? "handled" : "not handled");
}

void perform(NSString* line) {
    NSArray<NSString*>* words = [line componentsSeparatedByString:@" "];
    if ([line hasPrefix:@"choose "])
        choose(line, [line substringFromIndex:7]);
    else if ([words.firstObject isEqualToString:@"press"])
        press(line, words);
    else
        answer(line, "not found");
}

// Before main: reads the FIFO on a thread of its own for the life of the
// process.
__attribute__((constructor)) void startMenuHook() {
    const char* fifo = std::getenv("PENSLY_TEST_MENU_FIFO");
    if (!fifo || !*fifo) return;
    std::thread([path = std::string(fifo)] {
        // Opening waits for the test to open the writing end.
        std::FILE* in = std::fopen(path.c_str(), "r");
        if (!in) return;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, in)) {
            @autoreleasepool {
                NSString* line = [[NSString stringWithUTF8String:buffer]
                    stringByTrimmingCharactersInSet:[NSCharacterSet
                                                        whitespaceAndNewlineCharacterSet]];
                if (line.length > 0)
                    dispatch_async(dispatch_get_main_queue(), ^{
                      perform(line);
                    });
            }
        }
        std::fclose(in);
    }).detach();
}

} // namespace
