#pragma once
// "plugin:updater|download": fetch the release archive that a PendingUpdate
// names, report progress on a page channel, and keep the bytes only once
// their minisign signature has verified.
#include "base/result.h"
#include "bridge/args.h"
#include "bridge/resource_table.h"
#include "update/check.h"
#include "update/download_file.h"
#include "update/http_headers.h"
#include "update/manifest.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace pensly::update {

// The progress events a download sends on its page channel.
struct DownloadProgressEvent {
    enum class Kind { Started, Progress, Finished };
    Kind kind = Kind::Finished;
    std::optional<std::uint64_t> contentLength; // Started
    std::uint64_t chunkLength = 0;              // Progress

    static DownloadProgressEvent started(std::optional<std::uint64_t> contentLength);
    static DownloadProgressEvent progress(std::uint64_t chunkLength);
    static DownloadProgressEvent finished();

    // {"event":"Started","data":{"contentLength":N|null}},
    // {"event":"Progress","data":{"chunkLength":N}} or {"event":"Finished"}.
    std::string json() const;
};

// A verified archive in its private file, held in the page's resource table
// until install consumes it or the page closes it (which closes the file and
// so frees its space).
struct DownloadedRelease final : bridge::Resource {
    explicit DownloadedRelease(DownloadFile f) : file(std::move(f)) {}
    DownloadFile file;
};

// The per-download overrides as the page gave them: "headers" replaces the
// check's headers entirely, "timeout" the check's timeout.
struct DownloadOverrides {
    std::optional<std::vector<std::pair<std::string, std::string>>> headerPairs;
    std::optional<std::chrono::milliseconds> timeout;
};

// Reads "headers" then "timeout" (argument errors only).
Result<DownloadOverrides> readDownloadOverrides(const bridge::Args& args);

// The check's options with the overrides applied. The header pairs are
// converted in order and appended, so a name given twice is sent twice.
// Failures: bad header name, bad header value.
Result<UpdateRequestOptions> applyOverrides(UpdateRequestOptions options,
                                            const DownloadOverrides& overrides);

// The refusal of an archive larger than the limit: announced by its
// Content-Length (refused before the body), or found on the way (`announced`
// absent; the transfer is ended).
std::string releaseTooLargeText(std::uint64_t limit, std::optional<std::uint64_t> announced);

using ProgressSink = std::function<void(const DownloadProgressEvent&)>;

// Download-and-verify: GET the archive (adding "Accept:
// application/octet-stream" when the options carry no Accept header), send
// Started / Progress / Finished to `progress`, then verify the signature
// against the PendingUpdate's key. An archive larger than the
// PendingUpdate's maxReleaseBytes is refused (releaseTooLargeText). The body goes straight into a
// private file in `dir` (hashed on the way for a prehashed signature), so memory does not grow with
// the release. Nothing is returned unless it verified.
Result<DownloadFile> downloadAndVerify(const PendingUpdate& update,
                                       const UpdateRequestOptions& options,
                                       const ProgressSink& progress,
                                       const std::filesystem::path& dir = downloadDir());

} // namespace pensly::update
