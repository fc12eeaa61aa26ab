/*
 * Parses accelerator text such as "CmdOrCtrl+Shift+S" into an Accelerator's modifier bits and key,
 * and prints one back in canonical form. parseAccelerator splits the text on '+'. Every part but
 * the last must name a modifier, matched case-insensitively with aliases, and the last part must
 * be a key name. text() writes modifiers in kCanonical order, so the order in which they were
 * written does not survive. shortcut wraps the parser for callers that only want an optional.
 */
#include "platform/menu_model.h"

#include "base/ascii.h"

#include <fmt/format.h>

#include <array>
#include <utility>
#include <vector>

namespace pensly::platform {

namespace {

// Written names, lower case, in the order of the canonical text.
constexpr std::array<std::pair<std::string_view, Modifier>, 12> kModifierNames{{
    {"shift", Modifier::Shift},
    {"alt", Modifier::Alt},
    {"option", Modifier::Alt},
    {"altgr", Modifier::AltGr},
    {"super", Modifier::Super},
    {"meta", Modifier::Meta},
    {"ctrl", Modifier::Ctrl},
    {"control", Modifier::Ctrl},
    {"cmd", Modifier::Cmd},
    {"command", Modifier::Cmd},
    {"cmdorctrl", Modifier::CmdOrCtrl},
    {"commandorcontrol", Modifier::CmdOrCtrl},
}};

// This order fixes the output of text(): "ctrl+shift+a" prints as "Shift+Ctrl+a".
constexpr std::array<std::pair<Modifier, std::string_view>, 8> kCanonical{{
    {Modifier::Shift, "Shift"},
    {Modifier::Alt, "Alt"},
    {Modifier::AltGr, "AltGr"},
    {Modifier::Super, "Super"},
    {Modifier::Meta, "Meta"},
    {Modifier::Ctrl, "Ctrl"},
    {Modifier::Cmd, "Cmd"},
    {Modifier::CmdOrCtrl, "CmdOrCtrl"},
}};

// Lower-cases before matching, so "Option" and "ALT" both give Modifier::Alt.
std::optional<Modifier> modifierNamed(std::string_view name) {
    const std::string lower = ascii::lower(name);
    for (const auto& [text, modifier] : kModifierNames)
        if (text == lower) return modifier;
    return std::nullopt;
}

// A single character may be any printable non-space ASCII, such as "," or "="; longer names allow
// only alphanumerics and underscore, such as "F5".
bool isKeyName(std::string_view key) {
    if (key.size() == 1) return key[0] > ' ' && key[0] < 0x7f;
    for (char c : key)
        if (!ascii::isAlnum(c) && c != '_') return false;
    return true;
}

} // namespace

std::string Accelerator::text() const {
    std::string out;
    for (const auto& [modifier, name] : kCanonical)
        if (has(modifier)) out += fmt::format("{}+", name);
    return out + key;
}

Result<Accelerator> parseAccelerator(std::string_view text) {
    if (text.empty()) return fail("an accelerator needs a key");
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Empty pieces are kept, so "Ctrl++" splits into "Ctrl", "" and "", and the check below
    // rejects them; '+' itself cannot be bound.
    for (;;) {
        auto plus = text.find('+', start);
        parts.push_back(
            text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    Accelerator out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].empty()) return fail("an accelerator has an empty part");
        const auto modifier = modifierNamed(parts[i]);
        // "Foo+A" fails here because "Foo" names no modifier; "Ctrl+Shift" fails on the next check
        // because its last part is a modifier.
        if (i + 1 < parts.size() && !modifier)
            return fail(fmt::format("`{}` is not a modifier", parts[i]));
        if (i + 1 == parts.size() && modifier)
            return fail("an accelerator needs a key after its modifiers");
        // Repeated or aliased modifiers set the same bit, so "Ctrl+Control+A" equals "Ctrl+A".
        if (modifier) out.modifiers |= static_cast<unsigned>(*modifier);
    }
    if (!isKeyName(parts.back())) return fail(fmt::format("`{}` is not a key", parts.back()));
    // The key keeps its written case; only the modifier names are case-insensitive.
    out.key = std::string(parts.back());
    return out;
}

std::optional<Accelerator> shortcut(std::string_view text) {
    auto parsed = parseAccelerator(text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

} // namespace pensly::platform
