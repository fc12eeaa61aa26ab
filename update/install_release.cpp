#include "update/install_release.h"

#include "base/ascii.h"
#include "base/log.h"
#include "update/admin_script.h"
#include "update/archive.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#if defined(__linux__)
#include <sys/syscall.h>
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif
#endif

extern char** environ;

namespace pensly::update {

namespace fs = std::filesystem;

namespace {

std::mutex& installMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string osText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

bool isPermissionError(int error) {
    return error == EACCES || error == EPERM;
}

bool cannotExchange(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// An open descriptor, closed with its owner.
struct UniqueFd {
    int fd = -1;
    UniqueFd() = default;
    explicit UniqueFd(int f) : fd(f) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~UniqueFd() {
        if (fd >= 0) ::close(fd);
    }
};

// Makes a fresh work folder in `parent` and takes its lock, held for as long
// as `lock` stays open: the lock is what tells a live install's folders from
// the leftovers of one that was killed. 0, or the errno value.
int makeWorkDir(const fs::path& parent, const char* prefix, fs::path& out, UniqueFd& lock) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return errno;
    out = pattern;
    UniqueFd fd(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd >= 0) ::flock(fd.fd, LOCK_EX);
    lock = std::move(fd);
    return 0;
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

bool pathExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The text of a small regular file, not followed through a link; nullopt
// when there is no such file.
std::optional<std::string> readSmallFile(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 4096) return std::nullopt;
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    if (::read(fd.fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return std::nullopt;
    return text;
}

bool markerNames(const fs::path& folder, const std::string& identifier) {
    if (identifier.empty()) return false;
    // A signed macOS bundle may hold nothing but Contents at its top, so
    // there the marker is one of its resources.
    for (const fs::path& marker :
         {folder / kApplicationMarker, folder / "Contents" / "Resources" / kApplicationMarker}) {
        auto text = readSmallFile(marker);
        if (text && (*text == identifier + "\n" || *text == identifier)) return true;
    }
    return false;
}

bool isWorkFolderName(std::string_view name) {
    for (std::string_view prefix : {kBackupPrefix, kExtractionPrefix}) {
        if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) continue;
        bool random = true;
        for (char c : name.substr(prefix.size()))
            random = random && ascii::isAlnum(c);
        if (random) return true;
    }
    return false;
}

// The work folders, removed when the install ends, except a backup still
// holding the previous application after a failed install: then it is the
// one copy left of it. Each is removed while its lock is still held.
struct WorkDirs {
    fs::path backup;
    fs::path extraction;
    fs::path bundle;
    UniqueFd backupLock;
    UniqueFd extractionLock;
    bool succeeded = false;

    fs::path backupApp() const { return backup / "current_app"; }

    ~WorkDirs() {
        if (!extraction.empty()) removeQuietly(extraction);
        if (backup.empty()) return;
        if (!succeeded && pathExists(backupApp())) {
            logLine("the previous application is kept at " + backupApp().string());
            return;
        }
        removeQuietly(backup);
    }
};

int systemExchange(const fs::path& a, const fs::path& b) {
#if defined(__linux__) && defined(SYS_renameat2)
    if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
        return 0;
    return errno;
#elif defined(__APPLE__)
    if (::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0) return 0;
    return errno;
#else
    (void)a;
    (void)b;
    return ENOSYS;
#endif
}

int systemRename(const fs::path& from, const fs::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int systemRun(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Rename-aside then rename-in, for file systems that cannot exchange. The
// old bundle goes back in place if the new one cannot be put there.
Result<void> renameInPlace(const WorkDirs& work, const InstallOperations& ops) {
    if (int e = ops.rename(work.extraction, work.bundle); e != 0) {
        if (ops.rename(work.backupApp(), work.bundle) != 0)
            logLine("could not put the previous application back");
        return fail(osText(e));
    }
    return ok();
}

// The tree is handed over with the digest of what was unpacked from the
// verified archive; the privileged script checks its own root-owned copy
// against it, so a change made meanwhile is never installed.
Result<void> elevatedInstall(WorkDirs& work, const InstallOptions& options) {
    if (options.ops.runAdminAppleScript) {
        // The administrator's command moves the old bundle to a path that
        // does not exist yet, in a backup folder of our own.
        if (work.backup.empty()) {
            fs::path temp = options.tempDir.empty() ? temporaryFilesDir() : options.tempDir;
            if (int b = makeWorkDir(temp, kBackupPrefix, work.backup, work.backupLock); b != 0)
                return fail(osText(b));
        }
        std::string source = adminInstallAppleScript(work.bundle.string(), work.extraction.string(),
                                                     work.backupApp().string());
        if (options.ops.runAdminAppleScript(source) != 0)
            return fail("Failed to move the new app into place");
        return ok();
    }
    PENSLY_TRY_ASSIGN(auto digest, treeDigest(work.extraction));
    int status = options.ops.run(
        pkexecInstallArgv(work.bundle.parent_path().string(), work.bundle.filename().string(),
                          work.extraction.string(), digest, options.identifier));
    if (status != 0) return fail("Failed to move the new app into place");
    return ok();
}

} // namespace

namespace {
bool systemOwnedByUser(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}
} // namespace

InstallOperations InstallOperations::system() {
#if defined(__APPLE__)
    // On the installing worker, as a child process: see osascriptArgv.
    auto runAdmin = [](const std::string& source) { return systemRun(osascriptArgv(source)); };
    return InstallOperations{systemExchange, systemRename, systemRun, runAdmin, systemOwnedByUser};
#else
    return InstallOperations{systemExchange, systemRename, systemRun, nullptr, systemOwnedByUser};
#endif
}

Result<void> checkInstallTarget(const fs::path& folder, const InstallOptions& options) {
    if (options.packageManaged)
        return fail("This copy of Pensly was installed by the system's package manager; update it "
                    "through the package manager");
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        !markerNames(folder, options.identifier))
        return fail(
            fmt::format("{} is not a Pensly application folder for {}; refusing to replace it",
                        folder.string(), options.identifier));
    fs::path exe = options.runningExecutable.lexically_normal();
    fs::path inside = exe.lexically_relative(folder.lexically_normal());
    bool holds = exe.is_absolute() && !inside.empty() && *inside.begin() != ".." &&
                 *inside.begin() != "." && ::lstat(exe.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (!holds)
        return fail(fmt::format("{} does not hold the running program {}; refusing to replace it",
                                folder.string(), exe.string()));
    return ok();
}

void removeInstallLeftovers(const fs::path& folder, const std::string& identifier) {
    fs::path parent = folder.parent_path();
    UniqueFd dirFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.fd < 0) return;
    std::vector<std::string> names;
    if (DIR* dir = ::fdopendir(::dup(dirFd.fd))) {
        while (const dirent* entry = ::readdir(dir))
            if (isWorkFolderName(entry->d_name)) names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    for (const auto& name : names) {
        UniqueFd fd(
            ::openat(dirFd.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || st.st_uid != ::geteuid()) continue;
        // Held: a running install's own folder.
        if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) continue;
        // A backup may hold the only copy of an application whose move back
        // failed; it goes only when it holds this application and this
        // application is in place.
        fs::path kept = parent / name / "current_app";
        if (pathExists(kept) && !(markerNames(kept, identifier) && markerNames(folder, identifier)))
            continue;
        removeQuietly(parent / name);
    }
}

fs::path temporaryFilesDir() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && *tmp) return fs::path(tmp);
    return fs::path("/tmp");
}

namespace {

using Unpack = std::function<Result<void>(const fs::path& extractionDir)>;

Result<void> install(const Unpack& unpack, const fs::path& bundle, const InstallOptions& options) {
    std::unique_lock lock(installMutex(), std::try_to_lock);
    if (!lock.owns_lock()) return fail("another update is being installed");
    PENSLY_TRY(checkInstallTarget(bundle, options));
    const InstallOperations& ops = options.ops;
    removeInstallLeftovers(bundle, options.identifier);

    // Beside the application, so that the exchange is a rename on one file
    // system; a parent that may not be written means the elevated path,
    // whose work folders go to the temporary-files folder.
    fs::path parent = bundle.parent_path();
    // A folder of another owner (say root's, in a folder the user may write)
    // is replaced by its owner's means, never renamed away by this user.
    bool elevated = ops.ownedByUser && !ops.ownedByUser(bundle);
    WorkDirs work;
    work.bundle = bundle;
    int made = elevated
                   ? EACCES
                   : makeWorkDir(parent, kExtractionPrefix, work.extraction, work.extractionLock);
    if (isPermissionError(made)) {
        elevated = true;
        parent = options.tempDir.empty() ? temporaryFilesDir() : options.tempDir;
        made = makeWorkDir(parent, kExtractionPrefix, work.extraction, work.extractionLock);
    }
    if (made != 0) return fail(osText(made));
    // mkdtemp makes the folder private; it is about to become the
    // application folder (an archive entry for the top folder sets its own).
    ::chmod(work.extraction.c_str(), 0755);

    PENSLY_TRY(unpack(work.extraction));
    if (options.preflight) {
        fs::path inside = options.runningExecutable.lexically_normal().lexically_relative(
            bundle.lexically_normal());
        PENSLY_TRY(options.preflight(work.extraction, work.extraction / inside));
    }

    auto makeBackup = [&]() {
        return makeWorkDir(parent, kBackupPrefix, work.backup, work.backupLock);
    };
    int e = elevated ? EACCES : ops.exchange(work.extraction, bundle);
    if (e == 0) {
        // The old application now sits in the extraction folder and goes
        // with it.
    } else if (isPermissionError(e)) {
        elevated = true;
    } else if (!cannotExchange(e)) {
        return fail(osText(e));
    } else if (int b = makeBackup(); b != 0) {
        if (!isPermissionError(b)) return fail(osText(b));
        elevated = true;
    } else if (int aside = ops.rename(bundle, work.backupApp()); aside != 0) {
        if (!isPermissionError(aside)) return fail(osText(aside));
        elevated = true;
    } else {
        if (pathExists(bundle)) {
            // Something appeared at the bundle path meanwhile; the old
            // application stays in the backup folder.
            std::error_code ec;
            fs::remove_all(bundle, ec);
            if (ec) return fail(osText(ec.value()));
        }
        PENSLY_TRY(renameInPlace(work, ops));
    }
    if (elevated) {
        PENSLY_TRY(elevatedInstall(work, options));
    }

    work.succeeded = true;
    ops.run({kTouchProgram, bundle.string()});
    return ok();
}

} // namespace

Result<void> installRelease(int archiveFd, const fs::path& bundle, const InstallOptions& options) {
    return install([archiveFd](const fs::path& dir) { return unpackArchive(archiveFd, dir); },
                   bundle, options);
}

Result<void> installRelease(std::span<const std::uint8_t> archive, const fs::path& bundle,
                            const InstallOptions& options) {
    return install([archive](const fs::path& dir) { return unpackArchive(archive, dir); }, bundle,
                   options);
}

} // namespace pensly::update
