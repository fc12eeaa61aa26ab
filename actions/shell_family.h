#pragma once
// The "shell" family's one command of this product: open a target with the
// system's default handler or a named browser.
//   plugin:shell|open {path: text, with?: text|null} -> null
#include "actions/link_opener.h"
#include "actions/open_scope.h"
#include "bridge/dispatcher.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pensly::actions {

// The application name that a "with" text names (compared after full Unicode
// lower-casing), or nullopt when it names none.
std::optional<std::string> openWithProgram(std::string_view text);

struct OpenRequest {
    std::string path;
    std::optional<std::string> application;
};
// Reads "path" and "with"; errors are the full argument error texts.
Result<OpenRequest> readOpenRequest(const bridge::Args& args);

struct ShellState {
    OpenScope scope = OpenScope::defaultScope(); // replaced by the plugin's setup
    LinkOpener opener = openLink;
};

// Checks the arguments and the scope where the call is dispatched, then
// launches on the task runner and replies once the launcher has exited.
bridge::CommandFamily shellFamily(std::shared_ptr<const ShellState> state);

} // namespace pensly::actions
