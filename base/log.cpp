/*
 * Builds each prefixed diagnostic line in one buffer, then writes and flushes standard error.
 */
#include "base/log.h"

#include <cstdio>
#include <string>

namespace pensly {

void logLine(std::string_view text) {
    std::string line = "pensly: ";
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace pensly
