#pragma once
// The program's command line: it runs without arguments; "--version" and
// "--help" answer on standard output without touching the display, and the
// hidden "--preflight" is the check an update runs on a freshly unpacked
// copy before it may replace this one (see update/preflight.h).
#include "base/result.h"

#include <string>
#include <vector>

namespace pensly::app {

enum class LaunchMode { Run, Version, Help, Preflight };

// Reads the arguments (program name first). Failure: the text to print on
// standard error, after which the program ends with status 2.
Result<LaunchMode> readCommandLine(const std::vector<std::string>& arguments);

// "<name> <version>\n"
std::string versionText(const std::string& name, const std::string& version);

// The usage, for `program` as it was started.
std::string helpText(const std::string& program, const std::string& name);

// The status of a command-line error.
inline constexpr int kUsageStatus = 2;

} // namespace pensly::app
