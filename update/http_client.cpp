#include "update/http_client.h"

#include "base/ascii.h"
#include "base/url.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>

namespace pensly::update {

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the callbacks learn about one transfer.
struct Transfer {
    CURL* easy = nullptr;
    const HttpClient::StreamHandlers* handlers = nullptr;
    std::vector<HttpHeader> headers; // of the current header block
    bool finalHeaders = false;       // a response that will not be followed has begun
    bool delivered = false;          // onResponse has run
    bool stopped = false;            // onResponse asked to stop
    bool chunkRefused = false;       // onChunk broke the transfer off
    std::string location;            // of the last redirect response, as sent
    unsigned status = 0;

    unsigned responseCode() const {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        return code < 0 ? 0u : static_cast<unsigned>(code);
    }
    bool hasLocation() const {
        for (const auto& h : headers)
            if (h.name == "location") return true;
        return false;
    }
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    try {
        std::string_view line(data, length);
        if (line.starts_with("HTTP/")) {
            // A new response (after a redirect or an interim 1xx).
            t->headers.clear();
            t->finalHeaders = false;
        } else if (ascii::trim(line).empty()) {
            unsigned code = t->responseCode();
            bool redirected = code >= 300 && code < 400 && t->hasLocation();
            if (redirected)
                for (const auto& h : t->headers)
                    if (h.name == "location") t->location = h.value;
            if (code >= 200 && !redirected) t->finalHeaders = true;
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            t->headers.push_back(HttpHeader{ascii::lower(ascii::trim(line.substr(0, colon))),
                                            std::string(ascii::trim(line.substr(colon + 1)))});
        }
    } catch (...) {
        return 0;
    }
    return length;
}

bool deliverResponse(Transfer& t) {
    t.delivered = true;
    t.status = t.responseCode();
    if (t.handlers->onResponse && !t.handlers->onResponse(t.status, t.headers)) {
        t.stopped = true;
        return false;
    }
    return true;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    try {
        t->finalHeaders = true;
        if (!t->delivered && !deliverResponse(*t)) return 0;
        if (length == 0) return 0;
        if (t->handlers->onChunk &&
            !t->handlers->onChunk({reinterpret_cast<const std::uint8_t*>(data), length})) {
            t->chunkRefused = true;
            return 0;
        }
    } catch (...) {
        t->chunkRefused = true;
        return 0;
    }
    return length;
}

bool isRedirectFailure(CURLcode code, CURL* easy) {
    if (code == CURLE_TOO_MANY_REDIRECTS) return true;
    long redirects = 0;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
    return redirects > 0 && (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT);
}

} // namespace

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers)
        if (h.name == name) return std::string_view(h.value);
    return std::nullopt;
}

std::string httpErrorText(std::string_view kind, std::string_view url) {
    return fmt::format("{} for url ({})", kind, url);
}

Result<HttpClient> HttpClient::create(HttpClientOptions options) {
    if (options.proxy) {
        auto parsed = url::parse(*options.proxy);
        if (!parsed) return fail("builder error");
        static constexpr std::string_view kSchemes[] = {"http",    "https",  "socks4",
                                                        "socks4a", "socks5", "socks5h"};
        bool known = false;
        for (auto s : kSchemes)
            known = known || parsed->scheme == s;
        if (!known || !parsed->host || parsed->host->empty()) return fail("builder error");
    }
    globalInit();
    return HttpClient(std::move(options));
}

Result<unsigned> HttpClient::stream(const std::string& url, const std::vector<HttpHeader>& headers,
                                    const StreamHandlers& handlers) const {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return fail("builder error");
    CURL* e = easy.get();

    std::unique_ptr<curl_slist, SlistDeleter> list;
    for (const auto& h : headers) {
        // "name:" alone would make libcurl drop the header; "name;" sends it empty.
        std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (!grown) return fail("builder error");
        (void)list.release();
        list.reset(grown);
    }

    Transfer t;
    t.easy = e;
    t.handlers = &handlers;

    bool set = true;
    auto opt = [&](CURLoption option, auto value) {
        set = set && curl_easy_setopt(e, option, value) == CURLE_OK;
    };
    opt(CURLOPT_URL, url.c_str());
    opt(CURLOPT_HTTPGET, 1L);
    opt(CURLOPT_NOSIGNAL, 1L);
    opt(CURLOPT_FOLLOWLOCATION, 1L);
    opt(CURLOPT_MAXREDIRS, 10L);
    opt(CURLOPT_PROTOCOLS_STR, "http,https");
    // Once on https, stay there: a redirect must not undo what https gave.
    const bool secure = url.starts_with("https:");
    opt(CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    opt(CURLOPT_USERAGENT, kUserAgent.data()); // a literal, so NUL-terminated
    opt(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    opt(CURLOPT_BUFFERSIZE, 128L * 1024L);
    if (options_.timeout) {
        // libcurl reads 0 as "no timeout"; a zero duration means "at once".
        auto ms = options_.timeout->count();
        long value = ms <= 0 ? 1L : (ms > LONG_MAX ? LONG_MAX : static_cast<long>(ms));
        opt(CURLOPT_TIMEOUT_MS, value);
    }
    // Also beside a timeout of the caller's, which may be long: "below one
    // byte per second for the whole window" is "nothing arrived"; the
    // connect phase (TCP and TLS) gets the same bound.
    const long stall = std::max(1L, static_cast<long>(options_.stallTimeout.count()));
    opt(CURLOPT_LOW_SPEED_LIMIT, 1L);
    opt(CURLOPT_LOW_SPEED_TIME, stall);
    opt(CURLOPT_CONNECTTIMEOUT, stall);
    if (options_.proxy) opt(CURLOPT_PROXY, options_.proxy->c_str());
    if (options_.caFile) {
        opt(CURLOPT_CAINFO, options_.caFile->c_str());
        opt(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    if (list) opt(CURLOPT_HTTPHEADER, list.get());
    opt(CURLOPT_HEADERFUNCTION, &onHeader);
    opt(CURLOPT_HEADERDATA, &t);
    opt(CURLOPT_WRITEFUNCTION, &onBody);
    opt(CURLOPT_WRITEDATA, &t);
    if (!set) return fail("builder error");

    const auto began = std::chrono::steady_clock::now();
    CURLcode code = curl_easy_perform(e);
    if (code == CURLE_OK) {
        if (!t.delivered) deliverResponse(t);
        return t.status;
    }
    if (code == CURLE_WRITE_ERROR && t.stopped) return t.status;
    if (t.chunkRefused) return fail(httpErrorText("request or response body error", url));
    if (isRedirectFailure(code, e)) {
        std::string text = httpErrorText("error following redirect", url);
        // Only an absolute "http:" target leaves https (a relative one keeps
        // the scheme).
        if (secure && ascii::lower(t.location).starts_with("http:"))
            text += fmt::format(": refused a redirect from https to http ({})", t.location);
        return fail(text);
    }
    std::string text = httpErrorText(
        t.finalHeaders ? "request or response body error" : "error sending request", url);
    // Which of the two limits ended it. The stall limit needs its whole
    // window; the caller's timeout wins once it is (nearly) reached, as
    // libcurl's clock may end it a moment before ours gets there.
    constexpr auto kClockMargin = std::chrono::milliseconds(100);
    const auto elapsed = std::chrono::steady_clock::now() - began + kClockMargin;
    const bool stalled = code == CURLE_OPERATION_TIMEDOUT && elapsed >= options_.stallTimeout &&
                         !(options_.timeout && elapsed >= *options_.timeout);
    if (stalled) text += fmt::format(": no data received for {} s", options_.stallTimeout.count());
    return fail(text);
}

Result<HttpResponse> HttpClient::get(const std::string& url,
                                     const std::vector<HttpHeader>& headers) const {
    HttpResponse response;
    StreamHandlers handlers;
    handlers.onResponse = [&](unsigned status, const std::vector<HttpHeader>& h) {
        response.status = status;
        response.headers = h;
        return true;
    };
    handlers.onChunk = [&](std::span<const std::uint8_t> chunk) {
        if (response.body.size() + chunk.size() > options_.maxBodyBytes) return false;
        response.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return true;
    };
    PENSLY_TRY_ASSIGN(auto status, stream(url, headers, handlers));
    response.status = status;
    return response;
}

} // namespace pensly::update
