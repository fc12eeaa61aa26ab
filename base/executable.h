#pragma once
// Where the running program's executable lies.
#include "base/result.h"

#include <filesystem>

namespace pensly {

// The path the program was started by, as the system recorded it at exec
// time: symbolic links on the way are not resolved, and it may be relative
// to the working directory of that moment.
Result<std::filesystem::path> startedExecutablePath();

// The running executable with every symbolic link resolved.
Result<std::filesystem::path> resolvedExecutablePath();

} // namespace pensly
