#pragma once
// Putting a verified release archive in place of the installed application
// folder (the bundle path), while the running program keeps its old files.
//
// Two work folders are made in the temporary-files folder ($TMPDIR, else
// /tmp): "pensly-current-app-XXXXXX" (backup) and "pensly-new-app-XXXXXX"
// (extraction). The archive is unpacked into the extraction folder, which
// then becomes the bundle:
//  - direct path: the extraction folder and the bundle are swapped in one
//    atomic exchange (renameat2 RENAME_EXCHANGE), so the bundle path holds a
//    complete application at every instant; the old one is then deleted.
//    Where the file system cannot exchange, the bundle is renamed into the
//    backup folder and the extraction folder renamed in; if that fails the
//    backup is put back before anything is deleted.
//  - elevated path, when the bundle's folder may not be written (EACCES or
//    EPERM): pkexec runs the install shell command of admin_script.h, which
//    restores the old bundle itself when its move fails. Failure: "Failed to
//    move the new app into place".
// Then "touch" is run on the bundle (status ignored), and the work folders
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

// The system operations the install uses, replaceable so tests can make
// each of them fail. Each returns 0 or an errno value.
struct InstallOperations {
    // Atomically swap two paths; EINVAL/ENOSYS/ENOTSUP when the file system
    // cannot.
    std::function<int(const std::filesystem::path& a, const std::filesystem::path& b)> exchange;
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    // Runs argv (argv[0] looked up through PATH) and waits; the exit status,
    // or -1 when it could not be started.
    std::function<int(const std::vector<std::string>& argv)> run;

    static InstallOperations system();
};

struct InstallOptions {
    // Where the work folders go; empty: $TMPDIR, else /tmp.
    std::filesystem::path tempDir;
    InstallOperations ops = InstallOperations::system();
};

// The temporary-files folder: $TMPDIR when set and non-empty, else /tmp.
std::filesystem::path temporaryFilesDir();

// Runs the install procedure with the verified archive read from
// `archiveFd` (from its start; the descriptor's offset is left alone). On
// failure the installed application is where it was (or, if even putting it
// back failed, kept in the backup folder, which is then not removed).
Result<void> installRelease(int archiveFd, const std::filesystem::path& bundle,
                            const InstallOptions& options = {});

// The same with the archive in memory (tests and tools).
Result<void> installRelease(std::span<const std::uint8_t> archive,
                            const std::filesystem::path& bundle,
                            const InstallOptions& options = {});

} // namespace pensly::update
