/*
 * Checks an unpacked release before it is installed: the offered version against the running one,
 * then the code signature, then a trial run of the new program in its check mode. runChecked
 * starts the program with kPreflightOption in its own process group, with stdin from /dev/null, a
 * reduced environment and capped captured output, all bounded by one deadline. preflightRelease
 * turns each way that run can end into a refusal. The program must print exactly what
 * preflightAnswer builds for the offered version. Every failure passes through refusalText, so all
 * messages share one prefix.
 */
#include "update/preflight.h"

#include "base/ascii.h"
#include "update/manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The process environment, which checkEnvironment copies entry by entry.
extern char** environ;

namespace pensly::update {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Enough for a version line or the loader's one-line complaint.
constexpr std::size_t kMaxOutput = 4096;

// Owns both pipe ends and closes any still open on destruction; setting a member to -1 after
// closing it marks that end as no longer owned. Close-on-exec keeps the raw ends out of the child,
// which gets its own descriptors 1 and 2 through dup2.
struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
    bool open() {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        read = fds[0];
        write = fds[1];
        ::fcntl(read, F_SETFD, FD_CLOEXEC);
        ::fcntl(write, F_SETFD, FD_CLOEXEC);
        return true;
    }
};

// The environment of the check: the display and session bus removed, so
// that nothing in it can open a window or reach the running instance, and
// every symbol bound at load.
std::vector<std::string> checkEnvironment() {
    auto replaced = [](std::string_view entry) {
        // The bind-now variables are filtered too, so the values appended below are the only ones,
        // whatever the parent had.
        for (std::string_view name : {"DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=",
                                      "LD_BIND_NOW=", "DYLD_BIND_AT_LAUNCH="})
            if (entry.starts_with(name)) return true;
        return false;
    };
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e)
        if (!replaced(*e)) out.emplace_back(*e);
    // Makes the ELF loader and dyld resolve every symbol at start, so a missing symbol fails the
    // check run instead of surfacing later.
    out.emplace_back("LD_BIND_NOW=1");
    out.emplace_back("DYLD_BIND_AT_LAUNCH=1");
    return out;
}

// Returns the first non-blank line, trimmed and cut to 300 bytes, or "" when every line is blank;
// e.g. "\n  error: x\n" gives "error: x".
std::string firstLine(std::string_view text) {
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = ascii::trim(text.substr(start, end - start));
        if (!line.empty()) return std::string(line.substr(0, 300));
        start = end + 1;
    }
    return {};
}

// status is the raw waitpid status, decoded with the W* macros; out and err stop growing once they
// reach kMaxOutput, so each stays under kMaxOutput plus 1024 bytes.
struct Outcome {
    std::string out;
    std::string err;
    int status = 0;
    bool timedOut = false;
};

// Runs the program in its check mode, in its own process group with stdin
// closed and both outputs captured; on timeout the whole group is killed. It
// runs in `folder`, so whatever it leaves (a core file) goes with the
// extraction folder.
Result<Outcome> runChecked(const fs::path& program, const fs::path& folder,
                           std::chrono::milliseconds timeout) {
    Pipe out, err;
    if (!out.open() || !err.open()) return fail(std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Process group 0 makes the child lead a new group whose id is its pid, which is what
    // kill(-pid) targets later.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    std::error_code ec;
    // The child changes into folder before exec, so a relative program path would be resolved from
    // there; the absolute path avoids that.
    std::string path = fs::absolute(program, ec).string();
    std::string option = kPreflightOption;
    char* argv[] = {path.data(), option.data(), nullptr};
    auto env = checkEnvironment();
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) return fail(std::strerror(spawned));
    ::close(out.write);
    out.write = -1;
    ::close(err.write);
    err.write = -1;

    Outcome outcome;
    const auto deadline = Clock::now() + timeout;
    // Milliseconds left before the deadline, clamped at zero; used as both the poll timeout and
    // the loop condition.
    auto left = [&] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return static_cast<int>(std::max<std::int64_t>(0, ms.count()));
    };
    bool outOpen = true, errOpen = true;
    while ((outOpen || errOpen) && left() > 0) {
        pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
        // A negative fd makes poll skip that entry, so a finished stream is no longer polled while
        // the other is drained.
        if (!outOpen) fds[0].fd = -1;
        if (!errOpen) fds[1].fd = -1;
        int n = ::poll(fds, 2, left());
        if (n < 0 && errno == EINTR) continue;
        // Zero means the deadline passed with no data; any other error also ends reading.
        if (n <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (!fds[i].revents) continue;
            char buffer[1024];
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            std::string& into = i == 0 ? outcome.out : outcome.err;
            // A return of 0 (end of file) or an error closes that stream. Data past the cap is
            // still read and dropped, so the child does not block on a full pipe.
            if (got <= 0) {
                (i == 0 ? outOpen : errOpen) = false;
            } else if (into.size() < kMaxOutput) {
                into.append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    int status = 0;
    pid_t done = 0;
    // waitpid is polled every 10 ms against the same deadline that bounded reading.
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && left() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        outcome.timedOut = true;
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else {
        // Whatever it started goes with it.
        ::kill(-pid, SIGKILL);
    }
    outcome.status = status;
    return outcome;
}

} // namespace

std::string preflightAnswer(const std::string& version) {
    // E.g. version "1.4.0" gives "1.4.0\n".
    return version + "\n";
}

std::string refusalText(const std::string& reason) {
    return "The update was refused: " + reason;
}

Result<void> checkOfferedVersion(const std::string& offered, const Version& running,
                                 bool allowDowngrades) {
    auto version = Version::parse(offered);
    if (!version)
        return fail(refusalText(fmt::format("the offered version `{}` is not a version", offered)));
    // E.g. offering "1.2.0" while 1.3.0 runs fails as not newer. With downgrades, only an equal
    // version is refused, hence the "running version" wording.
    if (shouldOffer(*version, running, allowDowngrades)) return ok();
    if (allowDowngrades)
        return fail(refusalText(fmt::format("version {} is the running version", offered)));
    return fail(refusalText(fmt::format("version {} is not newer than the running version {}",
                                        offered, running.text())));
}

Result<void> checkAnsweredVersion(const std::string& answer, const std::string& offered) {
    // Only an exact match passes, so extra lines or a missing newline are refused, quoting the
    // first non-blank line of the answer.
    if (answer == preflightAnswer(offered)) return ok();
    std::string line = firstLine(answer);
    if (line.empty()) return fail(refusalText("its program did not report its version"));
    return fail(refusalText(
        fmt::format("its program is version {}, not the offered version {}", line, offered)));
}

Result<void> preflightRelease(const fs::path& unpackedFolder, const fs::path& program,
                              const PreflightExpectation& expected) {
    // The version is checked first, so no program is started for a release that would be refused
    // anyway.
    PENSLY_TRY(checkOfferedVersion(expected.offeredVersion, expected.runningVersion,
                                   expected.allowDowngrades));
    PENSLY_TRY(checkCodeSignature(unpackedFolder, expected.runningFolder));
    auto ran = runChecked(program, unpackedFolder, expected.timeout);
    // The program is named by its path inside the unpacked folder.
    if (!ran)
        return fail(refusalText(fmt::format("its program {} cannot be started: {}",
                                            program.lexically_relative(unpackedFolder).string(),
                                            ran.error().message)));
    // The timeout is shown in whole seconds, rounded up; e.g. 2500 ms gives 3 s.
    if (ran->timedOut)
        return fail(refusalText(fmt::format("its program did not answer within {} s",
                                            (expected.timeout.count() + 999) / 1000)));
    // The program's first stderr line is added to the signal or exit-status message when there is
    // one.
    std::string said = firstLine(ran->err);
    if (WIFSIGNALED(ran->status))
        return fail(
            refusalText(fmt::format("its program does not start here: it ended with "
                                    "signal {} ({}){}",
                                    WTERMSIG(ran->status), ::strsignal(WTERMSIG(ran->status)),
                                    said.empty() ? "" : ": " + said)));
    // For a non-zero exit, the program's own stderr line is shown in preference to the bare
    // status.
    if (!WIFEXITED(ran->status) || WEXITSTATUS(ran->status) != 0)
        return fail(refusalText(fmt::format(
            "its program does not start here: {}",
            said.empty() ? fmt::format("it ended with status {}", WEXITSTATUS(ran->status))
                         : said)));
    return checkAnsweredVersion(ran->out, expected.offeredVersion);
}

#if !defined(__APPLE__)
// Outside Apple platforms the signature check accepts any folder.
Result<void> checkCodeSignature(const fs::path&, const fs::path&) {
    return ok();
}
#endif

} // namespace pensly::update
