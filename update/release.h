#pragma once
// The maker's side of a release (used by tools/pensly-release): packing an
// application folder into the archive format that install expects, writing
// the feed file, and checking a signature with the shell's own verifier.
// Signing stays with the standard minisign tool.
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pensly::update {

// gzip-compressed tar (pax) of `bundleDir`, every entry under the folder's
// own name ("<name>/", "<name>/bin/x", ...), in sorted order. Regular files,
// folders, symbolic links and hard links; permission bits without
// set-user-id, set-group-id and sticky; modification times; no owners.
Result<std::vector<std::uint8_t>> packBundle(const std::filesystem::path& bundleDir);
Result<void> packBundleToFile(const std::filesystem::path& bundleDir,
                              const std::filesystem::path& out);

struct ReleasePlatform {
    std::string key;           // e.g. "linux-x86_64"
    std::string url;           // absolute archive URL
    std::string signatureFile; // the whole text of the .minisig file
};

struct ReleaseDescription {
    std::string version;
    std::optional<std::string> notes;
    std::string date; // RFC 3339
    std::vector<ReleasePlatform> platforms;
};

// The feed document after adding this release to `existing` (the current
// latest.json text, or nothing). Members the feed already has and this
// release does not name are kept, except that platform entries of another
// version are dropped: they would offer the old archives under the new
// version number. Checks the version, date, URLs and signature files.
Result<std::string> updateFeed(const std::optional<std::string>& existing,
                               const ReleaseDescription& release);

// A signature or key argument: the text of a .minisig / .pub file, or the
// base64 of one (as feeds and settings carry them). Gives the base64 form.
std::string minisignBase64Argument(std::string_view fileTextOrBase64);

// The shell's verifier over `archive`; the error texts are the ones a page
// would see.
Result<void> verifyRelease(const std::vector<std::uint8_t>& archive, std::string_view signature,
                           std::string_view publicKey);

} // namespace pensly::update
