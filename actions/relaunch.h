#pragma once
// Starting the application anew after it has ended.
#include "base/result.h"

#include <filesystem>
#include <string>
#include <vector>

namespace pensly::actions {

// The exit code that a restart places in its exit request; the restart flag,
// not this code, triggers the relaunch.
inline constexpr int restartExitCode = 2147483647;

// The running executable in canonical form, resolved once on first use from
// the path the process was started with; an error when that path or any of
// its ancestors is a symbolic link, or when it cannot be found.
Result<std::filesystem::path> canonicalExecutablePath();

// The check behind canonicalExecutablePath for a given path: made absolute
// against the working directory, every component must exist and none may be
// a symbolic link; the result is the normalised absolute path.
Result<std::filesystem::path> checkedExecutablePath(const std::filesystem::path& path);

// The program a relaunch starts: inside a bundle (…/Contents/MacOS/exe) the
// executable named by Contents/Info.plist's CFBundleExecutable, else the
// executable itself.
std::filesystem::path relaunchTarget(const std::filesystem::path& executable);

// Starts the relaunch target with the launch arguments minus the program
// name, without waiting. Failures are silent.
void relaunchProcess(const std::vector<std::string>& launchArguments);

} // namespace pensly::actions
