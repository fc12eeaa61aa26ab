#pragma once
// Putting a verified release archive in place of the installed application
// folder, while the running program keeps its old files.
//
// The target must be a Pensly application folder for this identifier: it
// holds the marker file ".pensly-application" (a regular file whose text is
// the identifier and a line break; in a macOS bundle it lies in
// Contents/Resources) and the running executable. Anything else
// (a shared folder such as /usr/bin or a build folder) is refused before a
// single file is touched, and so is a copy that the system's package manager
// installed: it must be updated the way it came.
//
// The work folders "pensly-new-app-XXXXXX" (extraction) and, only where it
// is needed, "pensly-current-app-XXXXXX" (backup) are made beside the
// application folder, so that every rename stays on one file system (a
// temporary-files folder on tmpfs or a separate /home would make it fail with
// EXDEV). Only when that parent may not be written (the elevated path) are
// they made in the temporary-files folder ($TMPDIR, else /tmp). While an
// install runs it holds a lock on each of its work folders; work folders
// beside the application that nobody holds are leftovers of an install that
// was interrupted, and are removed by the next install and at start-up.
//
// The archive is unpacked into the extraction folder; the preflight of
// InstallOptions checks that its program starts and is the offered version;
// then the extraction folder becomes the application folder:
//  - direct path: the extraction folder and the application folder are
//    swapped in one atomic exchange (renameat2 RENAME_EXCHANGE on Linux,
//    renamex_np RENAME_SWAP on macOS), so the folder holds a complete
//    application at every instant, even when the process is killed; the old
//    one is then deleted. Where the file system
//    cannot exchange, the folder is renamed into the backup folder and the
//    extraction folder renamed in; if that fails the backup is put back
//    before anything is deleted.
//  - elevated path, when the application's parent may not be written
//    (EACCES or EPERM), or when the application folder is not this user's
//    (a rename would succeed in a writable parent, but leave the old tree,
//    which this user cannot delete, behind and change the folder's owner):
//    on Linux pkexec runs the install script of
//    admin_script.h, which copies the verified tree into a root-owned folder,
//    checks its digest and moves it in, restoring the old folder when the
//    move fails; on macOS the AppleScript of admin_script.h moves the old
//    bundle into the backup folder and the new one in, moving the old one
//    back when that fails. Failure: "Failed to move the new app into place".
// Then /usr/bin/touch is run on the folder (status ignored), and the work folders
// are removed. Only one install runs at a time in a process; another one
// meanwhile fails with "another update is being installed".
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pensly::update {

inline constexpr const char* kBackupPrefix = "pensly-current-app-";
inline constexpr const char* kExtractionPrefix = "pensly-new-app-";
inline constexpr const char* kApplicationMarker = ".pensly-application";

// The system operations the install uses, replaceable so tests can make
// each of them fail. Each returns 0 or an errno value.
struct InstallOperations {
    // Atomically swap two paths; EINVAL/ENOSYS/ENOTSUP when the file system
    // cannot.
    std::function<int(const std::filesystem::path& a, const std::filesystem::path& b)> exchange;
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    // Runs argv (argv[0] an absolute path; PATH is never searched) and
    // waits; the exit status, or -1 when it could not be started.
    std::function<int(const std::vector<std::string>& argv)> run;
    // macOS: runs an AppleScript source with administrator privileges and
    // waits; 0 when it ran without error. When set, the elevated path runs
    // adminInstallAppleScript through it instead of pkexec.
    std::function<int(const std::string& appleScript)> runAdminAppleScript;
    // Whether this user owns the path (not followed through a link).
    std::function<bool(const std::filesystem::path&)> ownedByUser;

    static InstallOperations system();
};

struct InstallOptions {
    // The identifier that the application folder's marker must name.
    std::string identifier;
    // The running program's executable (canonical); the application folder
    // must hold it.
    std::filesystem::path runningExecutable;
    // A copy installed by the system's package manager: never replaced.
    bool packageManaged = false;
    // Where the work folders go when the application folder's parent may
    // not be written; empty: $TMPDIR, else /tmp.
    std::filesystem::path tempDir;
    // Run on the unpacked release, with the path its program has there
    // (where the running executable lies in the installed folder), before
    // anything replaces the installed folder; an error refuses the install
    // and changes nothing (see preflight.h). The updater always sets it.
    std::function<Result<void>(const std::filesystem::path& unpacked,
                               const std::filesystem::path& program)>
        preflight;
    InstallOperations ops = InstallOperations::system();
};

// Why `folder` may not be replaced by an install, or nothing when it may:
// "<folder> is not a Pensly application folder for <identifier>; refusing to
// replace it", "<folder> does not hold the running program <executable>;
// refusing to replace it", or, for a package-managed copy, the text that
// says to update through the package manager.
Result<void> checkInstallTarget(const std::filesystem::path& folder, const InstallOptions& options);

// Removes the work folders of interrupted installs beside `folder` (named
// with the two prefixes, owned by this user, held by no running install).
// Errors are ignored. Cheap: one listing of the parent folder.
// A backup that holds an application is removed only when that is this
// application (`identifier`) and `folder` is in place: after a failed move
// back it is the one copy left.
void removeInstallLeftovers(const std::filesystem::path& folder, const std::string& identifier);

// The temporary-files folder: $TMPDIR when set and non-empty, else /tmp.
std::filesystem::path temporaryFilesDir();

// Runs the install procedure, after checkInstallTarget, with the verified
// archive read from `archiveFd` (from its start; the descriptor's offset is
// left alone). On failure the installed application is where it was (or, if
// even putting it back failed, kept in the backup folder, which is then not
// removed).
Result<void> installRelease(int archiveFd, const std::filesystem::path& bundle,
                            const InstallOptions& options = {});

// The same with the archive in memory (tests and tools).
Result<void> installRelease(std::span<const std::uint8_t> archive,
                            const std::filesystem::path& bundle,
                            const InstallOptions& options = {});

} // namespace pensly::update
