#pragma once
// Starting the application anew after it has ended.
#include "base/result.h"

#include <chrono>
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

// The variable that tells a relaunched instance which process started it: it
// holds back (waitForRelaunchingProcess) until that one has ended, so the
// two never run side by side and the new one does not hand itself off to the
// old one as a second start would.
inline constexpr const char* kRelaunchedByVariable = "PENSLY_RELAUNCHED_BY";

// Starts `program` with `arguments` (program name excluded) and this
// process's environment plus kRelaunchedByVariable, without waiting for it.
// Failure: the reason it could not be started.
Result<void> startRelaunch(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments);

// Starts the relaunch target with the launch arguments minus the program
// name, without waiting. Failure: "cannot relaunch: <reason>".
Result<void> relaunchProcess(const std::vector<std::string>& launchArguments);

// In a relaunched instance: waits (at most `limit`) until the process that
// started it has ended, then removes the variable. Nothing when the variable
// is absent or does not name this process's parent.
void waitForRelaunchingProcess(std::chrono::milliseconds limit = std::chrono::seconds(30));

} // namespace pensly::actions
