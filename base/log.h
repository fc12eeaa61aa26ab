#pragma once
// The shell's one diagnostic channel: lines on standard error that the user
// (or a bug report) reads, never anything a page sees.
#include <string_view>

namespace pensly {

// Writes "pensly: <text>\n" to standard error in one write, so lines from
// different threads never interleave, and flushes it.
void logLine(std::string_view text);

} // namespace pensly
