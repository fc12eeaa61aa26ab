/*
 * Replaces an installed application folder with a release archive that is first unpacked into a
 * fresh temporary folder. install takes a process-wide lock, makes backup and extraction work
 * folders, and unpacks into the extraction folder. It then tries an atomic exchange, falls back to
 * a rename aside followed by a rename in, and turns to a privileged script when permissions
 * refuse. Every file-system and process call goes through InstallOperations, so each step's errno
 * decides the path taken, and the WorkDirs destructor removes what the run leaves behind.
 */
#include "update/install.h"

#include "update/admin_script.h"
#include "update/archive.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/syscall.h>
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif
#endif

extern char** environ;

namespace pensly::update {

namespace fs = std::filesystem;

namespace {

// A function-local static, so the mutex exists at first use; install only try-locks it, so a
// concurrent second call fails at once instead of waiting.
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

// These codes mean the swap itself is unsupported here, so install moves to the two-rename
// fallback instead of failing.
bool cannotExchange(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

Result<fs::path> makeWorkDir(const fs::path& parent, const char* prefix) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp rewrites the six X's inside pattern's buffer, so on success pattern names the folder
    // it made.
    if (!::mkdtemp(pattern.data())) return fail(osText(errno));
    return fs::path(pattern);
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

bool pathExists(const fs::path& path) {
    std::error_code ec;
    // Uses symlink_status so a dangling link counts as present; an error yields an unknown status,
    // which reads as absent.
    return fs::exists(fs::symlink_status(path, ec));
}

// The work folders, removed when the install ends, except a backup still
// holding the previous application after a failed install: then it is the
// one copy left of it.
struct WorkDirs {
    fs::path backup;
    fs::path extraction;
    fs::path bundle;
    bool succeeded = false;

    fs::path backupApp() const { return backup / "current_app"; }

    ~WorkDirs() {
        if (!extraction.empty()) removeQuietly(extraction);
        if (backup.empty()) return;
        // After a failure, a backup that still holds the old application is kept and its path
        // printed; the extraction folder is always removed.
        if (!succeeded && pathExists(backupApp())) {
            std::fprintf(stderr, "pensly: the previous application is kept at %s\n",
                         backupApp().c_str());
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
    // posix_spawnp looks argv[0] up through PATH; -1 covers a failed spawn, a waitpid error other
    // than EINTR, and death by a signal.
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Rename-aside then rename-in, for file systems that cannot exchange. The
// old bundle goes back in place if the new one cannot be put there.
Result<void> renameInPlace(const WorkDirs& work, const InstallOperations& ops) {
    // Runs after the bundle was renamed to backupApp; if renaming the extraction in fails, the old
    // bundle is renamed back and the first error is reported.
    if (int e = ops.rename(work.extraction, work.bundle); e != 0) {
        if (ops.rename(work.backupApp(), work.bundle) != 0)
            std::fprintf(stderr, "pensly: could not put the previous application back\n");
        return fail(osText(e));
    }
    return ok();
}

Result<void> elevatedInstall(const WorkDirs& work, const InstallOperations& ops) {
    int status = ops.run(pkexecInstallArgv(work.bundle.string(), work.extraction.string(),
                                           work.backupApp().string()));
    // Any non-zero status, including -1 when pkexec could not start, gives the same message.
    if (status != 0) return fail("Failed to move the new app into place");
    return ok();
}

} // namespace

InstallOperations InstallOperations::system() {
    return InstallOperations{systemExchange, systemRename, systemRun};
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
    // This is checked before any folder is made, so a refused call changes nothing.
    if (!lock.owns_lock()) return fail("another update is being installed");
    const InstallOperations& ops = options.ops;
    fs::path tempDir = options.tempDir.empty() ? temporaryFilesDir() : options.tempDir;

    WorkDirs work;
    work.bundle = bundle;
    auto backup = makeWorkDir(tempDir, kBackupPrefix);
    if (!backup) return std::unexpected(backup.error());
    work.backup = *backup;
    auto extraction = makeWorkDir(tempDir, kExtractionPrefix);
    if (!extraction) return std::unexpected(extraction.error());
    work.extraction = *extraction;
    // mkdtemp makes the folder private; it is about to become the
    // application folder (an archive entry for the top folder sets its own).
    ::chmod(work.extraction.c_str(), 0755);

    if (auto unpacked = unpack(work.extraction); !unpacked)
        return std::unexpected(unpacked.error());

    bool elevated = false;
    // The order matters: 0 means done, EACCES or EPERM means elevated, an error other than
    // "unsupported" fails, and "unsupported" tries a rename aside whose permission error also
    // means elevated.
    int e = ops.exchange(work.extraction, bundle);
    if (e == 0) {
        // The old application now sits in the extraction folder and goes
        // with it.
    } else if (isPermissionError(e)) {
        elevated = true;
    } else if (!cannotExchange(e)) {
        return fail(osText(e));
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
        if (auto placed = renameInPlace(work, ops); !placed) return placed;
    }
    // On the elevated path this process has not moved the bundle; the script does the whole move.
    if (elevated) {
        if (auto placed = elevatedInstall(work, ops); !placed) return placed;
    }

    // This is set before touch so the destructor deletes the backup; touch's status is ignored.
    work.succeeded = true;
    ops.run({"touch", bundle.string()});
    return ok();
}

} // namespace

Result<void> installRelease(int archiveFd, const fs::path& bundle, const InstallOptions& options) {
    // archiveFd is captured by value, and unpack runs only after the lock is held and the work
    // folders exist.
    return install([archiveFd](const fs::path& dir) { return unpackArchive(archiveFd, dir); },
                   bundle, options);
}

Result<void> installRelease(std::span<const std::uint8_t> archive, const fs::path& bundle,
                            const InstallOptions& options) {
    return install([archive](const fs::path& dir) { return unpackArchive(archive, dir); }, bundle,
                   options);
}

} // namespace pensly::update
