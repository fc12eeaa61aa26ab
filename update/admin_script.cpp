/*
 * Builds the commands for the elevated install step and computes tree digests. On macOS,
 * shellQuote wraps each path, installCommand places them into one shell command, and
 * appleScriptStringLiteral wraps that command for `do shell script`. On Linux, the digest function
 * and the install script are joined into one script that pkexec runs with every value as a
 * positional parameter. treeDigest runs the same digest function in a child `/bin/sh`, reads its
 * standard output through a pipe, and checks its exit status and the result's length.
 */
#include "update/admin_script.h"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the digest shell gets this process's environment.
extern char** environ;

namespace pensly::update {

namespace {

// Defines pensly_digest FOLDER (see treeDigest). Directory sizes differ
// between file systems, so only files and links carry one; a link's size is
// the length of its target, which keeps "path target" unambiguous.
constexpr const char* kDigestFunction = R"sh(pensly_digest() (
  cd -P -- "$1" || exit 1
  LC_ALL=C
  export LC_ALL
  { find . \( -type d -printf 'd %m %p\0' \) -o \( -type f -printf 'f %m %s %p\0' \) \
      -o \( -type l -printf 'l %s %p %l\0' \) -o -printf 'x %p\0' | sort -z
    find . -type f -print0 | sort -z | xargs -0r cat --
  } | sha256sum | cut -c1-64
)
)sh";

// $1 parent, $2 name, $3 extracted tree, $4 its digest, $5 identifier.
constexpr const char* kLinuxInstall = R"sh(set -u
umask 022
name=$2
case $name in ''|.|..|*/*) exit 1 ;; esac
[ -d "$1" ] && [ ! -L "$1" ] || exit 1
cd -P -- "$1" || exit 1
[ "$(pwd -P)" = "$1" ] || exit 1
[ -d "./$name" ] && [ ! -L "./$name" ] || exit 1
marker=./$name/.pensly-application
[ -f "$marker" ] && [ ! -L "$marker" ] && [ "$(cat -- "$marker")" = "$5" ] || exit 1
stage=$(mktemp -d ./pensly-new-app-XXXXXX) || exit 1
case $stage in ./pensly-new-app-*) ;; *) exit 1 ;; esac
quit() { rm -rf -- "$stage"; exit 1; }
cp -RP --preserve=mode,timestamps,links -- "$3" "$stage/app" || quit
[ -d "$stage/app" ] && [ ! -L "$stage/app" ] || quit
chown -R -h 0:0 -- "$stage/app" || quit
chmod -R ug-s -- "$stage/app" || quit
[ "$(pensly_digest "$stage/app")" = "$4" ] || quit
mv -fT -- "./$name" "$stage/old" || quit
if mv -fT -- "$stage/app" "./$name"; then rm -rf -- "$stage"; exit 0; fi
if [ -e "./$name" ] || [ -L "./$name" ]; then rm -rf -- "./$name"; fi
mv -fT -- "$stage/old" "./$name" && rm -rf -- "$stage"
exit 1
)sh";

// The install command over three shell words (quoted paths or "$1".."$3"):
// move the old bundle aside; if that fails, put back whatever a move across
// volumes may already have taken and stop. Then move the new bundle in; on
// success drop the backup, else clear the bundle path and move the old one
// back.
std::string installCommand(const std::string& bundle, const std::string& extracted,
                           const std::string& backup) {
    // Placeholders b, n and k are the bundle, the extracted tree and the backup, already quoted.
    // Moving the old bundle aside comes first, so a failed move-in can restore it. After a failed
    // move-aside, the backup is moved back only when nothing is left at the bundle path.
    return fmt::format("if ! mv -f -- {b} {k}; then "
                       "if [ ! -e {b} ] && [ ! -L {b} ]; then mv -f -- {k} {b}; fi; exit 1; fi; "
                       "if mv -f -- {n} {b}; then rm -rf -- {k}; exit 0; fi; "
                       "rm -rf -- {b}; mv -f -- {k} {b}; exit 1",
                       fmt::arg("b", bundle), fmt::arg("n", extracted), fmt::arg("k", backup));
}

} // namespace

// Closes the quote, writes an escaped quote, then reopens. For example, it's becomes 'it'\''s',
// and empty text becomes '', which is still one word.
std::string shellQuote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Each character is escaped on its own, so the order of the cases has no effect. For example, a"b
// becomes "a\"b".
std::string appleScriptStringLiteral(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

// Each path becomes exactly one shell word, whatever spaces or quotes it holds.
std::string adminInstallShellCommand(std::string_view bundle, std::string_view extracted,
                                     std::string_view backup) {
    return installCommand(shellQuote(bundle), shellQuote(extracted), shellQuote(backup));
}

std::string adminInstallAppleScript(std::string_view bundle, std::string_view extracted,
                                    std::string_view backup) {
    return "do shell script " +
           appleScriptStringLiteral(adminInstallShellCommand(bundle, extracted, backup)) +
           " with administrator privileges";
}

// The source is a single argv element after -e, so no shell parses it on the way to osascript.
std::vector<std::string> osascriptArgv(std::string_view source) {
    return {"/usr/bin/osascript", "-e", std::string(source)};
}

// The digest function comes first so that pensly_digest is defined before the install script calls
// it.
std::string adminInstallPositionalScript() {
    return std::string(kDigestFunction) + kLinuxInstall;
}

// The "sh" after the script becomes $0, which makes parent $1 through identifier $5, the order the
// install script reads them in.
std::vector<std::string> pkexecInstallArgv(std::string_view parent, std::string_view name,
                                           std::string_view extracted, std::string_view digest,
                                           std::string_view identifier) {
    return {kPkexecProgram,
            "/bin/sh",
            "-c",
            adminInstallPositionalScript(),
            "sh",
            std::string(parent),
            std::string(name),
            std::string(extracted),
            std::string(digest),
            std::string(identifier)};
}

// Runs the same chmod step and digest function as the elevated script, with the folder as $1
// rather than spliced into the script text.
Result<std::string> treeDigest(const std::filesystem::path& folder) {
    std::string script =
        std::string(kDigestFunction) + "chmod -R ug-s -- \"$1\" || exit 1\npensly_digest \"$1\"\n";
    std::vector<std::string> args{"/bin/sh", "-c", script, "sh", folder.string()};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // out[0] is the read end and out[1] the write end. Close-on-exec keeps both out of the child
    // except the copy that dup2 places on its standard output, because dup2 clears that flag on
    // the new descriptor.
    int out[2];
#if defined(__APPLE__)
    // No pipe2 there. Nothing runs this on macOS (its installer takes the
    // AppleScript path and the digest needs GNU find); it only has to build.
    if (::pipe(out) != 0) return fail("the digest could not be computed");
    ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(out[1], F_SETFD, FD_CLOEXEC);
#else
    if (::pipe2(out, O_CLOEXEC) != 0) return fail("the digest could not be computed");
#endif
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = 0;
    // posix_spawn, not posix_spawnp, so argv[0] "/bin/sh" is used as an absolute path with no PATH
    // search.
    int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    if (spawned == 0) {
        char buffer[256];
        for (;;) {
            // Reads until end of file (0) or an error other than EINTR, which is retried.
            ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n > 0) {
                text.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
    }
    ::close(out[0]);
    // After a failed spawn there is no child to wait for, so it returns once the read end is
    // closed.
    if (spawned != 0) return fail("the digest could not be computed");
    int status = 0;
    // Reaps the child, retrying when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Drops the newline that cut prints after the hex digest.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    // Needs a normal exit with status 0 and exactly 64 characters, the length of a hex SHA-256. A
    // failed cd in pensly_digest exits 1 and is rejected here.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.size() != 64)
        return fail("the digest could not be computed");
    return text;
}

} // namespace pensly::update
