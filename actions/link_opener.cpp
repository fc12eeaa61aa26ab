#include "actions/link_opener.h"

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pensly::actions {

namespace {

std::string osError(int err) {
    return fmt::format("{} (os error {})", std::strerror(err), err);
}

// None of the launchers knows "--", and each reads a leading "-" as an
// option. A target beginning with "-" can only be a relative file name for
// them, and "./" names the same file without looking like an option.
std::string asOperand(const std::string& target) {
    if (!target.empty() && target.front() == '-') return "./" + target;
    return target;
}

void escapeInto(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\0':
            out += "\\0";
            continue;
        default:
            break;
        }
        if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // C1 control characters (U+0080..U+009F) are escaped too.
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
}

} // namespace

std::vector<std::string> launcherCommand(const std::string& target,
                                         const std::optional<std::string>& application) {
#if defined(__APPLE__)
    return macosLauncherCommand(target, application);
#else
    return linuxLauncherCommand(target, application);
#endif
}

std::vector<std::string> macosLauncherCommand(const std::string& target,
                                              const std::optional<std::string>& application) {
    // open knows "--": after it the target is never read as an option.
    if (!application) return {"/usr/bin/open", "--", target};
    return {"/usr/bin/open", "-a", *application, "--", target};
}

std::vector<std::string> linuxLauncherCommand(const std::string& target,
                                              const std::optional<std::string>& application) {
    const std::string operand = asOperand(target);
    if (!application) return {"xdg-open", operand};
    const std::string& name = *application;
    // "open" and "start" are the openers of other systems; the desktop opener
    // plays their part here (Debian's "open" is a different program).
    if (name == "open" || name == "start" || name == "xdg-open") return {"xdg-open", operand};
    if (name == "gio") return {"gio", "open", operand};
    if (name == "Firefox") return {"firefox", operand};
    if (name == "Google Chrome") return {"google-chrome", operand};
    if (name == "Chromium") return {"chromium", operand};
    if (name == "Safari") return {"safari", operand};
    return {name, operand}; // gnome-open, kde-open, wslview
}

std::string renderCommand(const std::vector<std::string>& argv) {
    std::string out;
    for (const auto& element : argv) {
        if (!out.empty()) out += ' ';
        out += '"';
        escapeInto(out, element);
        out += '"';
    }
    return out;
}

std::string renderWaitStatus(int rawWaitStatus) {
    return fmt::format("ExitStatus(unix_wait_status({}))", rawWaitStatus);
}

std::optional<std::string> findProgram(const std::string& program) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos) return program;
    const char* env = std::getenv("PATH");
    std::string_view path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = path.find(':');
        std::string_view dir = path.substr(0, colon);
        // Empty and relative entries would make the working directory decide
        // what runs; they are skipped.
        if (!dir.empty() && dir.front() == '/') {
            std::string candidate = fmt::format("{}/{}", dir, program);
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos) break;
        path.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

Result<void> runLauncher(const std::vector<std::string>& argv) {
    if (argv.empty()) return fail(osError(EINVAL));
    auto program = findProgram(argv.front());
    if (!program) return fail(osError(ENOENT));

    std::vector<std::string> owned(argv);
    std::vector<char*> args;
    for (auto& a : owned)
        args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Nothing of the shell's own (display connection, pipes) leaks into it.
#if defined(__APPLE__)
    // Every descriptor the actions above do not name is closed in the child.
    const short closeOthers = POSIX_SPAWN_CLOEXEC_DEFAULT;
#else
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const short closeOthers = 0;
#endif
    // A worker thread's blocked signals and the shell's ignored ones are not
    // the launcher's business.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(
        &attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | closeOthers));

    pid_t pid = 0;
    int err = posix_spawn(&pid, program->c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) return fail(osError(err));

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(osError(errno));
    }
    if (status == 0) return ok();
    return fail(
        fmt::format("Launcher {} failed with {}", renderCommand(argv), renderWaitStatus(status)));
}

Result<void> openLink(const std::string& target, const std::optional<std::string>& application) {
    return runLauncher(launcherCommand(target, application));
}

} // namespace pensly::actions
