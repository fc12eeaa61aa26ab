#pragma once
// Unpacking a release archive (gzip-compressed tar) into an extraction
// directory, which then becomes the new application bundle. The archive is
// read from an open file (the download's private file) or from memory.
//
// The first component of every entry path is dropped (the bundle directory's
// name in the archive does not matter). Every write happens relative to an
// open directory and never follows a symbolic link, so no entry can reach
// outside the extraction directory:
//  - absolute paths and ".." components are refused;
//  - a path that leads through a symbolic link (made by an earlier entry) is
//    refused; a symbolic link at the final component is replaced, not followed;
//  - a hard link may only name an earlier non-directory entry of the archive.
// Regular files, directories, symbolic links (any stored target) and hard
// links are written; other kinds are refused. Permission bits are applied as
// mode & 0777 (no set-user-id, set-group-id or sticky bit), with modification
// times; directories get theirs after all entries are written. Missing parent
// directories are created with mode 0777 before the file-creation mask. Owner,
// group and extended attributes are never applied. An entry whose remaining
// path is empty is the extraction directory itself (only a directory entry
// may name it).
//
// Failures: "failed to unpack `<entry path as stored>` into `<extraction
// dir>`: <reason>" for refusals and write errors; the archive reader's own
// message for gzip and tar format errors. The caller owns the extraction
// directory and removes it on failure.
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace pensly::update {

Result<void> unpackArchive(std::span<const std::uint8_t> bytes,
                           const std::filesystem::path& extractionDir);

// The same, reading the archive from `archiveFd` from its start with pread:
// the descriptor's offset is neither used nor moved, so one file can be
// unpacked again after a failed install.
Result<void> unpackArchive(int archiveFd, const std::filesystem::path& extractionDir);

} // namespace pensly::update
