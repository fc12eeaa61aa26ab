#include "update/manifest.h"

#include "base/ascii.h"
#include "base/http_header.h"
#include "base/json_text.h"

#include <fmt/format.h>

#include <set>

namespace pensly::update {

using nlohmann::json;

namespace {

Error invalidType(const json& v, std::string_view expected) {
    return Error{fmt::format("invalid type: {}, expected {}", describeJson(v), expected)};
}

// A member that is a string, or (when `nullable`) null/absent.
Result<std::optional<std::string>> optionalString(const json& object, const char* key,
                                                  std::string_view expected) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return std::unexpected(invalidType(*it, expected));
    return std::optional<std::string>{it->get<std::string>()};
}

Result<url::Url> absoluteUrl(const json& v) {
    if (!v.is_string()) return std::unexpected(invalidType(v, "a URL string"));
    return url::parse(v.get_ref<const std::string&>());
}

Result<PlatformEntry> readEntry(const json& v) {
    if (!v.is_object()) return std::unexpected(invalidType(v, "a platform entry object"));
    auto urlIt = v.find("url");
    auto sigIt = v.find("signature");
    std::optional<url::Url> entryUrl;
    if (urlIt != v.end()) {
        PENSLY_TRY_ASSIGN(auto u, absoluteUrl(*urlIt));
        entryUrl = std::move(u);
    }
    if (sigIt != v.end() && !sigIt->is_string())
        return std::unexpected(invalidType(*sigIt, "a string"));
    if (!entryUrl) return fail("missing field `url`");
    if (sigIt == v.end()) return fail("missing field `signature`");
    return PlatformEntry{std::move(*entryUrl), sigIt->get<std::string>()};
}

std::string quoteList(const std::vector<std::string>& keys) {
    std::string out = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + keys[i] + "\"";
    }
    return out + "]";
}

} // namespace

Result<FeedDocument> parseFeedJson(std::string_view body) {
    // The feed is outside input like a page's: the same depth limit keeps a
    // deeply nested body from exhausting the stack once it is copied or written.
    PENSLY_TRY(checkJsonDepth(body));
    FeedDocument doc;
    // One set of member names per open object; the parser reports events in
    // document order, so the first duplicate found is the first in the text.
    std::vector<std::set<std::string>> open;
    auto callback = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
            open.emplace_back();
            break;
        case json::parse_event_t::object_end:
            if (!open.empty()) open.pop_back();
            break;
        case json::parse_event_t::key:
            if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second &&
                !doc.duplicateMember)
                doc.duplicateMember = parsed.get<std::string>();
            break;
        default:
            break;
        }
        return true;
    };
    try {
        doc.value = json::parse(body.begin(), body.end(), callback);
    } catch (const json::exception& e) {
        std::string message = e.what();
        // Drop the library's "[json.exception.parse_error.101] " tag.
        if (!message.empty() && message.front() == '[') {
            auto close = message.find("] ");
            if (close != std::string::npos) message.erase(0, close + 2);
        }
        return fail(std::move(message));
    }
    return doc;
}

Result<UpdateManifest> readManifest(const FeedDocument& document) {
    const json& v = document.value;
    if (!v.is_object()) return std::unexpected(invalidType(v, "an update manifest object"));
    if (document.duplicateMember)
        return fail(fmt::format("duplicate field `{}`", *document.duplicateMember));

    UpdateManifest m;

    // "name" is another spelling of "version"; both at once is a duplicate.
    auto versionIt = v.find("version");
    auto nameIt = v.find("name");
    if (versionIt != v.end() && nameIt != v.end()) return fail("duplicate field `version`");
    if (versionIt == v.end()) versionIt = nameIt;
    if (versionIt != v.end() && !versionIt->is_string())
        return std::unexpected(invalidType(*versionIt, "a string"));

    PENSLY_TRY_ASSIGN(auto notes, optionalString(v, "notes", "a string or null"));
    m.notes = std::move(notes);

    PENSLY_TRY_ASSIGN(auto pubDateText, optionalString(v, "pub_date", "a string or null"));

    if (auto it = v.find("platforms"); it != v.end() && !it->is_null()) {
        if (!it->is_object()) return std::unexpected(invalidType(*it, "a map of platform entries"));
        std::map<std::string, PlatformEntry> entries;
        for (auto e = it->begin(); e != it->end(); ++e) {
            PENSLY_TRY_ASSIGN(auto entry, readEntry(e.value()));
            entries.emplace(e.key(), std::move(entry));
        }
        m.platforms = std::move(entries);
    }
    if (auto it = v.find("url"); it != v.end() && !it->is_null()) {
        PENSLY_TRY_ASSIGN(auto u, absoluteUrl(*it));
        m.url = std::move(u);
    }
    PENSLY_TRY_ASSIGN(auto signature, optionalString(v, "signature", "a string"));
    m.signature = std::move(signature);

    if (versionIt == v.end()) return fail("missing field `version`");

    std::string_view versionText = versionIt->get_ref<const std::string&>();
    while (versionText.starts_with('v'))
        versionText.remove_prefix(1);
    PENSLY_TRY_ASSIGN(auto version, Version::parse(versionText));
    m.version = std::move(version);

    if (pubDateText) {
        auto date = parseRfc3339(*pubDateText);
        if (!date) return fail("invalid value for `pub_date`: " + date.error().message);
        m.pubDate = std::move(*date);
    }

    if (!m.platforms) {
        if (!m.url) return fail("the `url` field was not set on the updater response");
        if (!m.signature) return fail("the `signature` field was not set on the updater response");
    }
    // Copied only once the manifest has been found sound.
    m.raw = v;
    return m;
}

Result<UpdateManifest> readManifest(std::string_view body) {
    PENSLY_TRY_ASSIGN(auto doc, parseFeedJson(body));
    return readManifest(doc);
}

std::vector<std::string> platformKeys(const PlatformFacts& facts,
                                      const std::optional<std::string>& target) {
    if (target) return {*target};
    return {facts.os + "-" + facts.arch + "-" + facts.bundleType, facts.os + "-" + facts.arch};
}

Result<ReleaseArchive> resolveRelease(const UpdateManifest& manifest, const PlatformFacts& facts,
                                      const std::optional<std::string>& target) {
    if (!manifest.platforms) {
        if (!manifest.url) return fail("the `url` field was not set on the updater response");
        if (!manifest.signature)
            return fail("the `signature` field was not set on the updater response");
        return ReleaseArchive{*manifest.url, *manifest.signature};
    }
    auto keys = platformKeys(facts, target);
    for (const auto& key : keys) {
        auto it = manifest.platforms->find(key);
        if (it != manifest.platforms->end())
            return ReleaseArchive{it->second.url, it->second.signature};
    }
    if (target)
        return fail(fmt::format(
            "the platform `{}` was not found in the response `platforms` object", *target));
    return fail(fmt::format(
        "None of the fallback platforms `{}` were found in the response `platforms` object",
        quoteList(keys)));
}

bool shouldOffer(const Version& release, const Version& current, bool allowDowngrades) {
    if (allowDowngrades) return differs(release, current);
    return compare(release, current) > 0;
}

std::string writeUpdateOffer(const UpdateOffer& offer) {
    auto optionalText = [](const std::optional<std::string>& s) {
        return s ? dumpJson(json(*s)) : std::string("null");
    };
    return fmt::format(
        R"({{"rid":{},"currentVersion":{},"version":{},"date":{},"body":{},"rawJson":{}}})",
        offer.rid, dumpJson(json(offer.currentVersion)), dumpJson(json(offer.version)),
        optionalText(offer.date), optionalText(offer.body), dumpJson(offer.rawJson));
}

std::string percentEncodeVersion(std::string_view versionText) {
    std::string out;
    for (char ch : versionText) {
        auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b >= 0x7F || ch == '+')
            out += fmt::format("%{:02X}", b);
        else
            out += ch;
    }
    return out;
}

std::string expandEndpointTemplate(std::string_view serializedUrl, const EndpointValues& values) {
    std::string s(serializedUrl);
    ascii::replaceAll(s, "%7B%7Bcurrent_version%7D%7D", values.currentVersion);
    ascii::replaceAll(s, "%7B%7Btarget%7D%7D", values.target);
    ascii::replaceAll(s, "%7B%7Barch%7D%7D", values.arch);
    ascii::replaceAll(s, "%7B%7Bbundle_type%7D%7D", values.bundleType);
    ascii::replaceAll(s, "{{current_version}}", values.currentVersion);
    ascii::replaceAll(s, "{{target}}", values.target);
    ascii::replaceAll(s, "{{arch}}", values.arch);
    ascii::replaceAll(s, "{{bundle_type}}", values.bundleType);
    return s;
}

Result<url::Url> endpointRequestUrl(const url::Url& endpoint, const Version& current,
                                    const PlatformFacts& facts,
                                    const std::optional<std::string>& target) {
    EndpointValues values{percentEncodeVersion(current.text()), target ? *target : facts.os,
                          facts.arch, facts.bundleType};
    return url::parse(expandEndpointTemplate(endpoint.href(), values));
}

// ---- HTTP helpers ----

Result<std::string> checkHeaderName(std::string_view name) {
    if (!http::isToken(name)) return fail("invalid HTTP header name");
    return ascii::lower(name);
}

Result<void> checkHeaderValue(std::string_view value) {
    if (!http::isFieldValue(value)) return fail("failed to parse header value");
    return ok();
}

Result<HttpHeader> makeHeader(std::string_view name, std::string_view value) {
    PENSLY_TRY_ASSIGN(auto n, checkHeaderName(name));
    PENSLY_TRY(checkHeaderValue(value));
    return HttpHeader{std::move(n), std::string(value)};
}

void setHeader(std::vector<HttpHeader>& headers, HttpHeader header) {
    for (auto& h : headers) {
        if (h.name == header.name) {
            h.value = std::move(header.value);
            return;
        }
    }
    headers.push_back(std::move(header));
}

bool hasHeader(const std::vector<HttpHeader>& headers, std::string_view name) {
    auto lower = checkHeaderName(name);
    if (!lower) return false;
    for (const auto& h : headers)
        if (h.name == *lower) return true;
    return false;
}

std::optional<std::uint64_t> parseContentLength(std::string_view value) {
    if (!http::isAsciiFieldValue(value)) return std::nullopt;
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char ch : value) {
        if (ch < '0' || ch > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(ch - '0');
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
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
    return R"({"event":"Finished"})";
}

std::optional<std::string_view> reasonPhrase(unsigned status) {
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 102:
        return "Processing";
    case 103:
        return "Early Hints";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non-Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 207:
        return "Multi-Status";
    case 208:
        return "Already Reported";
    case 226:
        return "IM Used";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Content";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 425:
        return "Too Early";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 506:
        return "Variant Also Negotiates";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    case 510:
        return "Not Extended";
    case 511:
        return "Network Authentication Required";
    default:
        return std::nullopt;
    }
}

std::string downloadStatusError(unsigned status) {
    auto phrase = reasonPhrase(status);
    return fmt::format("`Download request failed with status: {} {}`", status,
                       phrase ? *phrase : std::string_view("<unknown status code>"));
}

} // namespace pensly::update
