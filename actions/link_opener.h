#pragma once
// Hands a link (or any target the desktop's opener accepts) to the user's
// default application, or to a named browser, as a child process: no shell,
// the target one argv element that is never read as an option, standard
// streams on the null device; the call returns once the launcher has exited.
#include "base/result.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pensly::actions {

// open(target, application name) -> success or the launcher's error text.
using LinkOpener = std::function<Result<void>(const std::string& target,
                                              const std::optional<std::string>& application)>;

// The launcher's argv for a target on this system: one of the two below.
std::vector<std::string> launcherCommand(const std::string& target,
                                         const std::optional<std::string>& application);

// Linux: the desktop opener ("xdg-open") for no application, else the
// program that plays the named application's role here. argv[0] is a program
// name looked up through PATH.
std::vector<std::string> linuxLauncherCommand(const std::string& target,
                                              const std::optional<std::string>& application);

// macOS: "/usr/bin/open" [-a <application>] -- <target>.
std::vector<std::string> macosLauncherCommand(const std::string& target,
                                              const std::optional<std::string>& application);

// Each element in double quotes with backslash escapes, separated by blanks.
std::string renderCommand(const std::vector<std::string>& argv);
// "ExitStatus(unix_wait_status(<raw>))"
std::string renderWaitStatus(int rawWaitStatus);

// The absolute path of `program` found through PATH (absolute entries only),
// or the program itself when it names a path.
std::optional<std::string> findProgram(const std::string& program);

// Runs argv and waits for it. Errors: "<description> (os error <n>)" when it
// cannot start, "Launcher <command> failed with <status>" for a non-zero status.
Result<void> runLauncher(const std::vector<std::string>& argv);

// The system's LinkOpener: runLauncher(launcherCommand(...)).
Result<void> openLink(const std::string& target, const std::optional<std::string>& application);

} // namespace pensly::actions
