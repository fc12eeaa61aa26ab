#include "actions/relaunch.h"

#include "base/executable.h"

#include <fmt/format.h>
#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace pensly::actions {

namespace fs = std::filesystem;

Result<fs::path> checkedExecutablePath(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) return fail(ec.message());
    // A link anywhere on the way means the path may not lead back to the
    // same program later, so it is not trusted for a relaunch.
    // Each prefix is checked as written, before any ".." is folded away: with
    // no link on the way, folding afterwards cannot change the file named.
    fs::path walked;
    for (const auto& part : absolute) {
        if (part.empty()) continue; // the trailing "" of a path ending in "/"
        walked /= part;
        struct stat st {};
        if (::lstat(walked.c_str(), &st) != 0) return fail("executable path not found");
        if (S_ISLNK(st.st_mode)) return fail("executable path contains a symbolic link");
    }
    return absolute.lexically_normal();
}

Result<fs::path> canonicalExecutablePath() {
    // The path the program was started by, links unresolved: resolving
    // them would hide the very links that must stop a relaunch.
    static const Result<fs::path> resolved = []() -> Result<fs::path> {
        PENSLY_TRY_ASSIGN(fs::path started, startedExecutablePath());
        return checkedExecutablePath(started);
    }();
    return resolved;
}

fs::path relaunchTarget(const fs::path& executable) {
    fs::path macosDir = executable.parent_path();
    fs::path contents = macosDir.parent_path();
    if (macosDir.filename() != "MacOS" || contents.filename() != "Contents") return executable;
    std::ifstream in(contents / "Info.plist", std::ios::binary);
    if (!in) return executable;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
    if (!root) return executable;
    fs::path target = executable;
    if (plist_get_node_type(root) == PLIST_DICT) {
        plist_t node = plist_dict_get_item(root, "CFBundleExecutable");
        if (node && plist_get_node_type(node) == PLIST_STRING) {
            char* name = nullptr;
            plist_get_string_val(node, &name);
            if (name) {
                target = macosDir / name;
                std::free(name);
            }
        }
    }
    plist_free(root);
    return target;
}

Result<void> startRelaunch(const fs::path& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> args{program.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    const std::string marker = std::string(kRelaunchedByVariable) + "=";
    for (char** e = environ; e && *e; ++e)
        if (!std::string_view(*e).starts_with(marker)) env.emplace_back(*e);
    env.push_back(marker + std::to_string(::getpid()));
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn reports a program that cannot be executed (missing, not
    // executable, not a program) as its result.
    pid_t pid = 0;
    if (int e = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
        e != 0)
        return fail(fmt::format("{}: {}", program.string(), std::strerror(e)));
    return ok();
}

Result<void> relaunchProcess(const std::vector<std::string>& launchArguments) {
    auto exe = canonicalExecutablePath();
    if (!exe) return fail("cannot relaunch: " + exe.error().message);
    std::vector<std::string> arguments;
    if (!launchArguments.empty())
        arguments.assign(launchArguments.begin() + 1, launchArguments.end());
    auto started = startRelaunch(relaunchTarget(*exe), arguments);
    if (!started) return fail("cannot relaunch: " + started.error().message);
    return ok();
}

void waitForRelaunchingProcess(std::chrono::milliseconds limit) {
    const char* value = std::getenv(kRelaunchedByVariable);
    if (!value) return;
    std::string text = value;
    ::unsetenv(kRelaunchedByVariable);
    // The parent leaving shows as a new parent (init or a subreaper), which
    // no reuse of its process id can fake.
    if (text != std::to_string(::getppid())) return;
    const pid_t parent = ::getppid();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (::getppid() == parent && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

} // namespace pensly::actions
