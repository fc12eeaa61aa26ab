// The macOS backend's arithmetic and key mapping, which need no AppKit: the
// flip from AppKit's bottom-left points to the shell's top-left pixels, and
// accelerators as key equivalents.
#include "platform/macos/geometry.h"
#include "platform/macos/key_equivalent.h"
#include "platform/macos/menu_icon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pensly::platform::macos {
namespace {

TEST(MacGeometry, TopLeftOfAFrameCountsFromTheMainDisplaysTopInPixels) {
    struct Case {
        double left, top, mainHeight, scale;
        PixelPosition expected;
    };
    const Case cases[] = {
        // A frame whose top-left is the main display's top-left corner.
        {0, 1080, 1080, 2.0, {0, 0}},
        // Moved 10 points right on a 2.0-scale display.
        {10, 1080, 1080, 2.0, {20, 0}},
        // 100 points below the top, 1.0 scale.
        {50, 980, 1080, 1.0, {50, 100}},
        // A display left of and above the main one: negative coordinates.
        {-1920, 1500, 1080, 1.0, {-1920, -420}},
        // Halves round away from zero.
        {0.25, 1080, 1080, 2.0, {1, 0}},
        {-0.25, 1080, 1080, 2.0, {-1, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(topLeftPixels(c.left, c.top, c.mainHeight, c.scale), c.expected)
            << c.left << "," << c.top << " x" << c.scale;
}

TEST(MacGeometry, PixelValuesAreClampedAndNotANumberIsZero) {
    EXPECT_EQ(toPixel(std::nan("")), 0);
    EXPECT_EQ(toPixel(1e12), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(toPixel(-1e12), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(sizePixels(1280, 840, 2.0), (PixelSize{2560, 1680}));
    EXPECT_EQ(sizePixels(-5, std::nan(""), 2.0), (PixelSize{0, 0}));
    EXPECT_EQ(sizePixels(1e12, 1, 1.0).width, std::numeric_limits<std::uint32_t>::max());
}

TEST(MacKeyEquivalent, ProductShortcutsBecomeAppKitKeyEquivalents) {
    using namespace modifier_flag;
    struct Case {
        const char* text;
        KeyEquivalent expected;
    };
    const Case cases[] = {
        {"CmdOrCtrl+N", {u'n', Command}},
        {"Shift+CmdOrCtrl+Z", {u'z', Command | Shift}},
        {"Alt+CmdOrCtrl+H", {u'h', Command | Option}},
        {"Ctrl+Cmd+F", {u'f', Command | Control}},
        {"Super+Space", {u' ', Command}},
        {"CmdOrCtrl+=", {u'=', Command}},
        {"F11", {u'\uF70E', 0}},
        {"f1", {u'\uF704', 0}},
        {"CmdOrCtrl+Up", {u'\uF700', Command}},
        {"Enter", {u'\r', 0}},
        {"Escape", {u'\x1b', 0}},
        // Delete is the forward delete key; Backspace the one left of it.
        {"Delete", {u'\uF728', 0}},
        {"Shift+Delete", {u'\uF728', Shift}},
        {"Backspace", {u'\b', 0}},
    };
    for (const auto& c : cases) {
        auto accelerator = parseAccelerator(c.text);
        ASSERT_TRUE(accelerator) << c.text;
        auto key = keyEquivalent(*accelerator);
        ASSERT_TRUE(key) << c.text;
        EXPECT_EQ(*key, c.expected) << c.text;
    }
}

TEST(MacKeyEquivalent, KeysAppKitHasNoCharacterForGiveNone) {
    for (const char* text : {"CmdOrCtrl+F0", "F36", "CmdOrCtrl+MediaPlay", "Numpad0"}) {
        auto accelerator = parseAccelerator(text);
        ASSERT_TRUE(accelerator) << text;
        EXPECT_FALSE(keyEquivalent(*accelerator)) << text;
    }
}

TEST(MacMenuIcon, KeepsItsShapeAndShrinksToFitSixteenPoints) {
    struct Case {
        std::uint32_t width, height;
        IconPoints expected;
    };
    const Case cases[] = {
        {16, 16, {16, 16}},
        {32, 32, {16, 16}},
        {64, 32, {16, 8}},
        {20, 40, {8, 16}},
        // Smaller icons keep their size.
        {12, 8, {12, 8}},
        {0, 16, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(menuIconPoints(c.width, c.height), c.expected) << c.width << "x" << c.height;
}

} // namespace
} // namespace pensly::platform::macos
