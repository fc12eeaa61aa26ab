#pragma once
// The elevated install step, for when the user may not write the bundle's
// folder: one shell command run with administrator rights that puts the new
// bundle in place and never loses the installed one.
//
// The command moves the installed bundle to the backup path (which must not
// exist yet), then moves the extracted bundle to the bundle path. If the move
// in fails, whatever it left at the bundle path is removed and the old bundle
// is moved back, and the command fails. On success the backup is removed (it
// is owned by the administrator now, so the unprivileged caller could not).
//
// Two forms of the same command:
//  - macOS: an AppleScript "do shell script ... with administrator privileges"
//    whose shell command carries each path as one single-quoted word;
//  - Linux: a pkexec argv running /bin/sh -c with the paths as positional
//    parameters, so the shell never parses them.
#include <string>
#include <string_view>
#include <vector>

namespace pensly::update {

// One POSIX sh word: 'text', each ' written as '\''.
std::string shellQuote(std::string_view text);

// An AppleScript string literal: "text" with \ and " escaped (and line
// breaks and tabs written as \n, \r, \t so the literal stays on one line).
std::string appleScriptStringLiteral(std::string_view text);

// The shell command with the three paths quoted in.
std::string adminInstallShellCommand(std::string_view bundle, std::string_view extracted,
                                     std::string_view backup);

// do shell script "<command>" with administrator privileges
std::string adminInstallAppleScript(std::string_view bundle, std::string_view extracted,
                                    std::string_view backup);

// The script that the Linux argv runs; $1 bundle, $2 extracted, $3 backup.
std::string adminInstallPositionalScript();

// {"pkexec", "/bin/sh", "-c", <script>, "sh", bundle, extracted, backup}
std::vector<std::string> pkexecInstallArgv(std::string_view bundle, std::string_view extracted,
                                           std::string_view backup);

} // namespace pensly::update
