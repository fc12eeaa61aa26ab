#pragma once
// The elevated install step, for when the user may not write the
// application's parent folder: one shell command run with administrator
// rights that puts the new application in place and never loses the
// installed one.
//
// macOS: an AppleScript "do shell script ... with administrator privileges"
// whose shell command carries each path as one single-quoted word. It moves
// the installed bundle to the backup path (which must not exist yet), then
// the extracted bundle to the bundle path; if the move in fails, whatever it
// left at the bundle path is removed, the old bundle moved back, and the
// command fails. On success the backup is removed.
//
// Linux: pkexec runs /bin/sh -c with every value as a positional parameter,
// so the shell never parses them. The extracted tree is the user's and could
// be changed by the user's other programs while the password prompt is up,
// so the script never moves it: it
//  1. refuses a parent folder reached through a symbolic link (the parent
//     must be its own canonical path) and works from inside it, refuses a
//     target that is a link, not a folder, or not an application folder for
//     the identifier;
//  2. makes a root-owned (0700) folder "pensly-new-app-XXXXXX" beside the
//     target, copies the extracted tree into it without following links,
//     gives the copy to root (chown -R -h 0:0) and drops set-user-id and
//     set-group-id bits;
//  3. compares the copy's tree digest (treeDigest below) with the digest
//     computed over the extraction right after it was unpacked, and stops on
//     any difference;
//  4. moves the target into the staging folder and the copy into its place
//     (mv -T: never into a folder that appeared there); if that fails the
//     old folder is moved back. The staging folder is then removed, unless it
//     holds the one copy left of the old application.
#include "base/result.h"

#include <filesystem>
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

// macOS: the child process that runs an AppleScript source,
// {"/usr/bin/osascript", "-e", source}. It is started and waited for by the
// worker that installs, so the password prompt (which macOS shows for "with
// administrator privileges") never blocks the window, the menus or the main
// thread; it exits 0 when the script ran without error, non-zero when the
// user cancelled, the password was wrong or the shell command failed.
std::vector<std::string> osascriptArgv(std::string_view source);

// The script that the Linux argv runs; $1 the target's parent folder
// (canonical), $2 the target's name, $3 the extracted tree, $4 its digest,
// $5 the identifier.
std::string adminInstallPositionalScript();

// pkexec and touch by their absolute paths: a folder on the user's PATH
// could otherwise put a program of its own in their place, and pkexec is
// what asks for the administrator's password.
inline constexpr const char* kPkexecProgram = "/usr/bin/pkexec";
inline constexpr const char* kTouchProgram = "/usr/bin/touch";

// {kPkexecProgram, "/bin/sh", "-c", <script>, "sh", parent, name, extracted,
//  digest, identifier}
std::vector<std::string> pkexecInstallArgv(std::string_view parent, std::string_view name,
                                           std::string_view extracted, std::string_view digest,
                                           std::string_view identifier);

// The digest of a folder tree: SHA-256 (as hex) over the NUL-separated,
// bytewise sorted list of its entries (type, permission bits, size of
// files, path, and target of links) followed by the contents of its
// regular files in path order. Made by the same shell function that the
// elevated script runs, so the two agree by construction. Set-user-id and
// set-group-id bits are dropped from `folder` first, as the elevated copy
// drops them.
Result<std::string> treeDigest(const std::filesystem::path& folder);

} // namespace pensly::update
