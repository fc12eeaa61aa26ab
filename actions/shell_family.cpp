/*
 * Serves plugin:shell|open. readOpenRequest reads the path and an optional "with" name, which
 * openWithProgram maps to an application name. The handler then checks the path against the
 * state's scope on the dispatching thread, and runs the state's opener inside a spawned task.
 * Argument and scope errors reject before anything is spawned, and a failure of the opener is
 * prefixed "Scoped shell IO error: ".
 */
#include "actions/shell_family.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <utility>

namespace pensly::actions {

namespace {

// Converts UTF-8 to UTF-16, lower-cases it under the root locale and converts it back. For
// example, "FireFox" and "FIREFOX" both give "firefox".
std::string lowerCase(std::string_view text) {
    // Full case mapping, independent of the user's locale.
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

} // namespace

std::optional<std::string> openWithProgram(std::string_view text) {
    // The keys are lower-case names and the values are the application names the launcher commands
    // receive. For example, "Chrome" lowers to "chrome" and maps to "Google Chrome".
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> table{{
        {"open", "open"},
        {"start", "start"},
        {"xdg-open", "xdg-open"},
        {"gio", "gio"},
        {"gnome-open", "gnome-open"},
        {"kde-open", "kde-open"},
        {"wslview", "wslview"},
        {"firefox", "Firefox"},
        {"chrome", "Google Chrome"},
        {"google chrome", "Google Chrome"},
        {"chromium", "Chromium"},
        {"safari", "Safari"},
    }};
    const std::string lower = lowerCase(text);
    for (const auto& [name, application] : table)
        if (lower == name) return std::string(application);
    return std::nullopt;
}

Result<OpenRequest> readOpenRequest(const bridge::Args& args) {
    PENSLY_TRY_ASSIGN(auto path, args.string("path"));
    // A "with" text that is missing from the table fails the whole request with "unknown program
    // <text>".
    auto program = [](const nlohmann::json& value) -> Result<std::string> {
        PENSLY_TRY_ASSIGN(auto text, bridge::convert::string(value));
        auto application = openWithProgram(text);
        if (!application) return fail("unknown program " + text);
        return *application;
    };
    PENSLY_TRY_ASSIGN(auto with, args.optCustom<std::string>("with", program));
    return OpenRequest{std::move(path), std::move(with)};
}

bridge::CommandFamily shellFamily(std::shared_ptr<const ShellState> state) {
    return {"shell",
            {{"open", [state](bridge::Invocation& call) -> Result<bridge::Answer> {
                  PENSLY_TRY_ASSIGN(auto request, readOpenRequest(call.args()));
                  PENSLY_TRY(state->scope.check(request.path));
                  // The wait for the launcher blocks one worker of the task
                  // runner, never the main thread.
                  return bridge::spawned([state, request = std::move(request)](
                                             bridge::Invocation&) -> Result<bridge::Answer> {
                      auto opened = state->opener(request.path, request.application);
                      if (!opened) return fail("Scoped shell IO error: " + opened.error().message);
                      return nullptr;
                  })(call);
              }}}};
}

} // namespace pensly::actions
