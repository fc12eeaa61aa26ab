#include "update/download.h"

#include "update/minisign.h"

#include <algorithm>

namespace pensly::update {

namespace {
// A Content-Length is only a promise: reserve up to this much ahead of the
// body, and let anything larger grow as it actually arrives.
constexpr std::uint64_t kMaxReserve = 1ull << 30;
} // namespace

Result<DownloadOverrides> readDownloadOverrides(const bridge::Args& args) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    auto pairs = args.optCustom<Pairs>("headers", readHeaderPairs);
    if (!pairs) return std::unexpected(pairs.error());
    auto timeout = args.optU64("timeout");
    if (!timeout) return std::unexpected(timeout.error());

    DownloadOverrides out;
    out.headerPairs = std::move(*pairs);
    if (*timeout) {
        auto ms = std::min<std::uint64_t>(**timeout, static_cast<std::uint64_t>(INT64_MAX));
        out.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(ms));
    }
    return out;
}

Result<UpdateRequestOptions> applyOverrides(UpdateRequestOptions options,
                                            const DownloadOverrides& overrides) {
    if (overrides.headerPairs) {
        std::vector<HttpHeader> headers;
        for (const auto& [name, value] : *overrides.headerPairs) {
            auto header = makeHeader(name, value);
            if (!header) return std::unexpected(header.error());
            headers.push_back(std::move(*header));
        }
        options.headers = std::move(headers);
    }
    if (overrides.timeout) options.timeout = overrides.timeout;
    return options;
}

Result<std::vector<std::uint8_t>> downloadAndVerify(const PendingUpdate& update,
                                                    const UpdateRequestOptions& options,
                                                    const ProgressSink& progress) {
    std::vector<HttpHeader> headers = options.headers;
    if (!hasHeader(headers, "accept")) headers.push_back({"accept", "application/octet-stream"});

    auto client = HttpClient::create(clientOptions(options, update.caFile));
    if (!client) return std::unexpected(client.error());

    auto emit = [&](const DownloadProgressEvent& event) {
        if (progress) progress(event);
    };

    std::vector<std::uint8_t> buffer;
    std::optional<std::uint64_t> contentLength;
    bool started = false;
    HttpClient::StreamHandlers handlers;
    handlers.onResponse = [&](unsigned status, const std::vector<HttpHeader>& responseHeaders) {
        if (status < 200 || status > 299) return false;
        for (const auto& h : responseHeaders)
            if (h.name == "content-length") {
                contentLength = parseContentLength(h.value);
                break;
            }
        if (contentLength)
            buffer.reserve(static_cast<std::size_t>(std::min(*contentLength, kMaxReserve)));
        return true;
    };
    handlers.onChunk = [&](std::span<const std::uint8_t> chunk) {
        if (!started) {
            started = true;
            emit(DownloadProgressEvent::started(contentLength));
        }
        emit(DownloadProgressEvent::progress(chunk.size()));
        buffer.insert(buffer.end(), chunk.begin(), chunk.end());
        return true;
    };
    auto status = client->stream(update.archiveUrl, headers, handlers);
    if (!status) return std::unexpected(status.error());
    if (*status < 200 || *status > 299) return fail(downloadStatusError(*status));
    emit(DownloadProgressEvent::finished());

    if (auto verified = verify(buffer, update.signature, update.pubkey); !verified)
        return std::unexpected(verified.error());
    return buffer;
}

} // namespace pensly::update
