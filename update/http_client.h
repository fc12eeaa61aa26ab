#pragma once
// The updater's HTTP client: one libcurl easy handle per request, TLS
// verified against the system trust store, redirects followed (at most 10,
// never from https to http), one timeout bounding the whole request and
// a stall timeout beside it, an optional proxy, a fixed user agent, and no automatic
// decompression (so the bytes counted are the bytes received).
//
// Failures carry the texts the page sees:
//   "error sending request for url (<url>)"       no response (connect, TLS, timeout)
//   "request or response body error for url (<url>)"  the body broke off
//   "error following redirect for url (<url>)"    redirect loop or bad target
//   "error following redirect for url (<url>): refused a redirect from https
//    to http (<target>)"
//   "<kind> for url (<url>): no data received for <n> s"   a stall
//   "error decoding response body for url (<url>)" (made by callers)
//   "builder error"                               the client could not be set up
#include "base/result.h"
#include "update/http_headers.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pensly::update {

inline constexpr std::string_view kUserAgent = "pensly-updater/0.1.0";

struct HttpClientOptions {
    // Bounds the whole request, from connecting until the body has been read.
    std::optional<std::chrono::milliseconds> timeout;
    // With or without a timeout: a request that receives nothing for this
    // long (while connecting, waiting for the response or in the body) ends
    // with an error. Long enough for a slow server or a network that drops out for a
    // moment, short enough that a dead connection does not hang an update
    // forever. Tests shorten it.
    std::chrono::seconds stallTimeout{30};
    // Absolute proxy URL; absent means the client's default proxy handling.
    std::optional<std::string> proxy;
    // Trust anchors (PEM file) used INSTEAD of the system store. Only tests
    // and test builds set this; the product always leaves it empty.
    std::optional<std::string> caFile;
    // Largest body get() accepts; a larger one is a body error. The stream
    // interface has no limit.
    std::size_t maxBodyBytes = 64u << 20;
};

struct HttpResponse {
    unsigned status = 0;
    std::vector<HttpHeader> headers; // names in lower case, in arrival order
    std::string body;

    // First value of a header (name in lower case), if present.
    std::optional<std::string_view> header(std::string_view name) const;
};

// "<kind> for url (<url>)"
std::string httpErrorText(std::string_view kind, std::string_view url);

class HttpClient {
public:
    // Checks the options (a proxy must be an http, https or socks URL);
    // failure: "builder error".
    static Result<HttpClient> create(HttpClientOptions options);

    // GET with the whole body in memory.
    Result<HttpResponse> get(const std::string& url, const std::vector<HttpHeader>& headers) const;

    // GET whose body is handed over chunk by chunk as it arrives.
    struct StreamHandlers {
        // Once, before the first chunk (or at the end of an empty body), with
        // the final response's status and headers. Returning false stops the
        // transfer without an error.
        std::function<bool(unsigned status, const std::vector<HttpHeader>& headers)> onResponse;
        // Each chunk as the network delivers it. Returning false breaks the
        // transfer off with a body error.
        std::function<bool(std::span<const std::uint8_t> chunk)> onChunk;
    };
    // The final status on success (also when onResponse stopped the transfer).
    Result<unsigned> stream(const std::string& url, const std::vector<HttpHeader>& headers,
                            const StreamHandlers& handlers) const;

    const HttpClientOptions& options() const { return options_; }

private:
    explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
    HttpClientOptions options_;
};

} // namespace pensly::update
