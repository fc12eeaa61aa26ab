/*
 * Reads the page's per-download overrides, folds them into the check's request options, then
 * streams the release archive into a private temporary file while sending progress events. The
 * file is returned only after its signature verifies. The two stream handlers share state with the
 * enclosing function by reference. onResponse records the announced length and may refuse the
 * response; onChunk enforces the size limit, writes the chunk and hashes it. Either handler leaves
 * its refusal in writeError, which is checked before the transfer's own status. The static
 * factories build the progress events, and json() turns them into the page's text.
 */
#include "update/download.h"

#include "update/http_status.h"
#include "update/minisign.h"

#include <fmt/format.h>

#include <algorithm>

namespace pensly::update {

std::string releaseTooLargeText(std::uint64_t limit, std::optional<std::uint64_t> announced) {
    // With an announced length, the message says the body was never fetched; without one, it says
    // the transfer was cut off part way.
    if (announced)
        return fmt::format("The release is too large: the server announced {} bytes, more than "
                           "the limit of {} bytes; it was not downloaded",
                           *announced, limit);
    return fmt::format("The release is too large: the download passed the limit of {} bytes "
                       "and was stopped",
                       limit);
}

Result<DownloadOverrides> readDownloadOverrides(const bridge::Args& args) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    DownloadOverrides out;
    PENSLY_TRY_ASSIGN(out.headerPairs, args.optCustom<Pairs>("headers", readHeaderPairs));
    PENSLY_TRY_ASSIGN(auto timeout, args.optU64("timeout"));
    if (timeout) {
        // Clamped so that the cast to the signed millisecond count cannot overflow: a timeout of
        // 2^64-1 becomes INT64_MAX milliseconds rather than a negative duration.
        auto ms = std::min<std::uint64_t>(*timeout, static_cast<std::uint64_t>(INT64_MAX));
        out.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(ms));
    }
    return out;
}

Result<UpdateRequestOptions> applyOverrides(UpdateRequestOptions options,
                                            const DownloadOverrides& overrides) {
    // Given headers replace the check's headers wholesale instead of merging with them. The first
    // pair that makeHeader rejects ends the call with that error, and options.headers is untouched
    // until every pair has converted.
    if (overrides.headerPairs) {
        std::vector<HttpHeader> headers;
        for (const auto& [name, value] : *overrides.headerPairs) {
            PENSLY_TRY_ASSIGN(auto header, makeHeader(name, value));
            headers.push_back(std::move(header));
        }
        options.headers = std::move(headers);
    }
    if (overrides.timeout) options.timeout = overrides.timeout;
    return options;
}

Result<DownloadFile> downloadAndVerify(const PendingUpdate& update,
                                       const UpdateRequestOptions& options,
                                       const ProgressSink& progress,
                                       const std::filesystem::path& dir) {
    std::vector<HttpHeader> headers = options.headers;
    // Accept is added only when the caller sent none, so a caller's own Accept header wins.
    if (!hasHeader(headers, "accept")) headers.push_back({"accept", "application/octet-stream"});

    PENSLY_TRY_ASSIGN(auto client, HttpClient::create(clientOptions(options, update.caFile)));

    // Wraps the optional sink so that the handlers need no null check of their own.
    auto emit = [&](const DownloadProgressEvent& event) {
        if (progress) progress(event);
    };

    // Made before the request, so a full or read-only disk fails at once.
    PENSLY_TRY_ASSIGN(auto file, DownloadFile::create(dir));
    // A prehashed signature needs only the digest: take it on the way, so
    // the file is never read back. A legacy one is checked over the file's
    // mapped pages afterwards. A signature that does not read is reported by
    // verify, after the body, as if it had been hashed.
    std::optional<Blake2b512> hash;
    if (isPrehashed(update.signature)) hash.emplace();

    std::optional<std::uint64_t> contentLength;
    std::optional<Error> writeError;
    bool started = false;
    const std::uint64_t limit = update.maxReleaseBytes;
    HttpClient::StreamHandlers handlers;
    handlers.onResponse = [&](unsigned status, const std::vector<HttpHeader>& responseHeaders) {
        // A non-2xx answer stops the transfer without setting writeError. stream then returns that
        // status as success, and the check after the call turns it into downloadStatusError.
        if (status < 200 || status > 299) return false;
        for (const auto& h : responseHeaders)
            if (h.name == "content-length") {
                contentLength = parseContentLength(h.value);
                break;
            }
        // Announced too large: refused before a byte of the body is read.
        if (contentLength && *contentLength > limit) {
            writeError = Error{releaseTooLargeText(limit, contentLength)};
            return false;
        }
        return true;
    };
    handlers.onChunk = [&](std::span<const std::uint8_t> chunk) {
        // Not announced, or announced wrongly: ended once it passes the limit.
        if (chunk.size() > limit - std::min(limit, file.size())) {
            writeError = Error{releaseTooLargeText(limit, std::nullopt)};
            return false;
        }
        // Started goes out with the first accepted chunk, not from onResponse, so a refused
        // response sends no events, and an empty body yields Finished without Started.
        if (!started) {
            started = true;
            emit(DownloadProgressEvent::started(contentLength));
        }
        emit(DownloadProgressEvent::progress(chunk.size()));
        // The chunk is hashed only after it is written, so the digest covers exactly the bytes in
        // the file.
        if (auto written = file.append(chunk); !written) {
            writeError = written.error();
            return false;
        }
        if (hash) hash->update(chunk);
        return true;
    };
    auto status = client.stream(update.archiveUrl, headers, handlers);
    // writeError comes first because a refusal from onChunk makes stream report a generic body
    // error, and one from onResponse makes it report success. The size or disk message stored here
    // is the one the caller should see.
    if (writeError) return std::unexpected(*writeError);
    PENSLY_TRY(status);
    if (*status < 200 || *status > 299) return fail(downloadStatusError(*status));
    emit(DownloadProgressEvent::finished());

    SignedContent content;
    std::optional<Blake2b512Digest> digest;
    std::optional<DownloadFile::Mapping> mapping;
    // digest and mapping are declared in this scope so that the pointer and span stored in content
    // stay valid through verify. The mapping is unmapped when the function returns.
    if (hash) {
        digest = hash->digest();
        content.digest = &*digest;
    } else {
        PENSLY_TRY_ASSIGN(auto mapped, file.map());
        mapping.emplace(std::move(mapped));
        content.bytes = mapping->bytes();
    }
    PENSLY_TRY(verify(content, update.signature, update.pubkey));
    return file;
}

DownloadProgressEvent DownloadProgressEvent::started(std::optional<std::uint64_t> contentLength) {
    DownloadProgressEvent e;
    e.kind = Kind::Started;
    e.contentLength = contentLength;
    return e;
}

DownloadProgressEvent DownloadProgressEvent::progress(std::uint64_t chunkLength) {
    DownloadProgressEvent e;
    e.kind = Kind::Progress;
    e.chunkLength = chunkLength;
    return e;
}

// A default-constructed event is already Finished, with no length.
DownloadProgressEvent DownloadProgressEvent::finished() {
    return {};
}

std::string DownloadProgressEvent::json() const {
    switch (kind) {
    case Kind::Started:
        return contentLength ? fmt::format(R"({{"event":"Started","data":{{"contentLength":{}}}}})",
                                           *contentLength)
                             : std::string(R"({"event":"Started","data":{"contentLength":null}})");
    case Kind::Progress:
        return fmt::format(R"({{"event":"Progress","data":{{"chunkLength":{}}}}})", chunkLength);
    case Kind::Finished:
        break;
    }
    // Finished breaks out of the switch to reach this return, which also covers any value outside
    // the enumeration.
    return R"({"event":"Finished"})";
}

} // namespace pensly::update
