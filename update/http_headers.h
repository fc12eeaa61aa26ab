#pragma once
// What the check and the download share of HTTP: request headers as they
// send them, the Content-Length reader and the progress events of a download.
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pensly::update {

struct HttpHeader {
    std::string name; // lower case
    std::string value;
};

// Token characters only, non-empty; returns the name in lower case.
// Failure: "invalid HTTP header name".
Result<std::string> checkHeaderName(std::string_view name);

// Every byte a tab or at least 0x20 and not 0x7F.
// Failure: "failed to parse header value".
Result<void> checkHeaderValue(std::string_view value);

// Name first, then value.
Result<HttpHeader> makeHeader(std::string_view name, std::string_view value);

// Replaces the value of an existing header of the same name in place, else appends.
void setHeader(std::vector<HttpHeader>& headers, HttpHeader header);

bool hasHeader(const std::vector<HttpHeader>& headers, std::string_view name);

// "Content-Length" as an unsigned 64-bit number ("+" allowed), else nullopt.
std::optional<std::uint64_t> parseContentLength(std::string_view value);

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

} // namespace pensly::update
