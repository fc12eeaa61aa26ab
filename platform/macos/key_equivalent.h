#pragma once
// A menu accelerator as AppKit's key equivalent: the character of the key
// and the modifier flags. Free of AppKit so that it is tested on every
// system; the values are AppKit's own (NSEventModifierFlag*, NS*FunctionKey).
#include "base/ascii.h"
#include "platform/menu_model.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace pensly::platform::macos {

namespace modifier_flag {
inline constexpr unsigned long Shift = 1ul << 17;
inline constexpr unsigned long Control = 1ul << 18;
inline constexpr unsigned long Option = 1ul << 19;
inline constexpr unsigned long Command = 1ul << 20;
} // namespace modifier_flag

struct KeyEquivalent {
    char16_t key = 0;
    unsigned long modifiers = 0;
    bool operator==(const KeyEquivalent&) const = default;
};

// The character AppKit expects for a key name; none for a key it has no
// character for.
inline std::optional<char16_t> keyCharacter(std::string_view name) {
    if (name.size() == 1) return static_cast<char16_t>(ascii::lower(name[0]));
    static constexpr std::array<std::pair<std::string_view, char16_t>, 26> kNamed{{
        {"Space", u' '},          {"Enter", u'\r'},           {"Return", u'\r'},
        {"Tab", u'\t'},           {"Backspace", u'\b'},       {"Escape", u'\x1b'},
        {"Esc", u'\x1b'},         {"Delete", u'\uF728'},      {"Plus", u'+'},
        {"Up", u'\uF700'},        {"ArrowUp", u'\uF700'},     {"Down", u'\uF701'},
        {"ArrowDown", u'\uF701'}, {"Left", u'\uF702'},        {"ArrowLeft", u'\uF702'},
        {"Right", u'\uF703'},     {"ArrowRight", u'\uF703'},  {"Insert", u'\uF727'},
        {"Home", u'\uF729'},      {"End", u'\uF72B'},         {"PageUp", u'\uF72C'},
        {"PageDown", u'\uF72D'},  {"PrintScreen", u'\uF72E'}, {"ScrollLock", u'\uF72F'},
        {"Pause", u'\uF730'},     {"Help", u'\uF746'},
    }};
    for (const auto& [text, key] : kNamed)
        if (ascii::equalsIgnoreCase(text, name)) return key;
    // F1 to F35 follow each other from NSF1FunctionKey.
    if (name.size() >= 2 && name.size() <= 3 && (name[0] == 'F' || name[0] == 'f')) {
        int n = 0;
        for (char c : name.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        if (n >= 1 && n <= 35) return static_cast<char16_t>(0xF704 + n - 1);
    }
    return std::nullopt;
}

// Command stands for CmdOrCtrl, Cmd, Super and Meta; Option for Alt and
// AltGr.
inline std::optional<KeyEquivalent> keyEquivalent(const Accelerator& accelerator) {
    auto key = keyCharacter(accelerator.key);
    if (!key) return std::nullopt;
    KeyEquivalent out{*key, 0};
    if (accelerator.has(Modifier::CmdOrCtrl) || accelerator.has(Modifier::Cmd) ||
        accelerator.has(Modifier::Super) || accelerator.has(Modifier::Meta))
        out.modifiers |= modifier_flag::Command;
    if (accelerator.has(Modifier::Ctrl)) out.modifiers |= modifier_flag::Control;
    if (accelerator.has(Modifier::Alt) || accelerator.has(Modifier::AltGr))
        out.modifiers |= modifier_flag::Option;
    if (accelerator.has(Modifier::Shift)) out.modifiers |= modifier_flag::Shift;
    return out;
}

} // namespace pensly::platform::macos
