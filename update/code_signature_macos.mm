// The macOS half of the update's preflight: the new bundle's code signature
// must be valid, and when the running bundle is signed by a team, the new one
// must be signed by the same team, so a bundle signed by anyone else never
// replaces this one. Both facts come from the system's own /usr/bin/codesign.
#include "update/preflight.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pensly::update {

namespace fs = std::filesystem;

namespace {

struct Ran {
    int status = -1;
    std::string err; // codesign reports on standard error
};

// Runs /usr/bin/codesign with `arguments`, stdin and stdout closed.
Ran codesign(const std::vector<std::string>& arguments) {
    Ran ran;
    int fds[2];
    if (::pipe(fds) != 0) return ran;
    std::vector<std::string> args{"/usr/bin/codesign"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned == 0) {
        char buffer[1024];
        ssize_t got = 0;
        while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
            if (got > 0 && ran.err.size() < 65536)
                ran.err.append(buffer, static_cast<std::size_t>(got));
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(fds[0]);
    return ran;
}

// The TeamIdentifier of a signed bundle; nullopt when it is not signed or
// names no team ("not set", as an ad-hoc signature does).
std::optional<std::string> teamOf(const fs::path& bundle) {
    Ran ran = codesign({"-dv", bundle.string()});
    if (ran.status != 0) return std::nullopt;
    const std::string key = "TeamIdentifier=";
    std::size_t at = ran.err.find(key);
    if (at == std::string::npos) return std::nullopt;
    std::size_t end = ran.err.find('\n', at);
    std::string team = ran.err.substr(
        at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    if (team.empty() || team == "not set") return std::nullopt;
    return team;
}

std::string firstLine(const std::string& text) {
    std::size_t end = text.find('\n');
    return text.substr(0, end == std::string::npos ? text.size() : end);
}

} // namespace

Result<void> checkCodeSignature(const fs::path& newBundle, const fs::path& runningBundle) {
    Ran verified = codesign({"--verify", "--deep", "--strict", newBundle.string()});
    if (verified.status != 0)
        return fail(refusalText(
            fmt::format("its code signature is not valid{}",
                        verified.err.empty() ? std::string() : ": " + firstLine(verified.err))));
    auto runningTeam = teamOf(runningBundle);
    if (!runningTeam) return ok();
    auto newTeam = teamOf(newBundle);
    if (newTeam != runningTeam)
        return fail(refusalText(fmt::format("it is signed by team {}, not by {} as this copy is",
                                            newTeam.value_or("(none)"), *runningTeam)));
    return ok();
}

} // namespace pensly::update
