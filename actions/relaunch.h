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

// The running executable in canonical form; an error when the path or any of
// its ancestors is a symbolic link, or when it cannot be found.
Result<std::filesystem::path> canonicalExecutablePath();

// The program a relaunch starts: inside a bundle (…/Contents/MacOS/exe) the
// executable named by Contents/Info.plist's CFBundleExecutable, else the
// executable itself.
std::filesystem::path relaunchTarget(const std::filesystem::path& executable);

// Starts the relaunch target with the launch arguments minus the program
// name, without waiting. Failures are silent.
void relaunchProcess(const std::vector<std::string>& launchArguments);

} // namespace pensly::actions
