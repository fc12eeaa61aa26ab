#pragma once
// The release feed: reading an update manifest from the response body,
// choosing this platform's archive, deciding whether to offer it, writing
// the offer for the page, and the small HTTP helpers that the check and the
// download share. Everything here is a pure function of its inputs.
#include "base/result.h"
#include "base/rfc3339.h"
#include "base/semver.h"
#include "base/url.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pensly::update {

// What this build is: the parts of a PlatformKey and of endpoint templates.
struct PlatformFacts {
    std::string os = "linux";
    std::string arch = "x86_64";
    std::string bundleType = "app";
};

struct PlatformEntry {
    url::Url url;
    std::string signature;
};

struct UpdateManifest {
    Version version;
    std::optional<std::string> notes;
    std::optional<DateTime> pubDate;
    // Static form when set; otherwise `url` and `signature` are both set.
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<url::Url> url;
    std::optional<std::string> signature;
    nlohmann::json raw; // the document as parsed
};

// A feed body parsed as JSON. A member repeated in any object is not a JSON
// syntax error but makes the manifest unreadable; it is noted here.
struct FeedDocument {
    nlohmann::json value;
    std::optional<std::string> duplicateMember; // first one, in document order
};

// Fails only when the body is not JSON (the caller reports that as a decoding
// failure of the response).
Result<FeedDocument> parseFeedJson(std::string_view body);

// Reads the manifest: object shape, duplicates, member types, then the
// version, "pub_date", and the dynamic form's "url" and "signature".
Result<UpdateManifest> readManifest(const FeedDocument& document);

// Both steps; a JSON syntax error gives the JSON reader's message.
Result<UpdateManifest> readManifest(std::string_view body);

// The keys tried in a static manifest: the override alone, or
// "<os>-<arch>-<bundle>" then "<os>-<arch>".
std::vector<std::string> platformKeys(const PlatformFacts& facts,
                                      const std::optional<std::string>& target);

struct ReleaseArchive {
    url::Url url;
    std::string signature;
};

// This platform's archive: the dynamic form's own url and signature, or the
// first static entry found under platformKeys().
Result<ReleaseArchive> resolveRelease(const UpdateManifest& manifest, const PlatformFacts& facts,
                                      const std::optional<std::string>& target);

// Newer-than by default; with allowDowngrades, any difference in the five parts.
bool shouldOffer(const Version& release, const Version& current, bool allowDowngrades);

struct UpdateOffer {
    std::uint32_t rid = 0;
    std::string currentVersion;
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> body;
    nlohmann::json rawJson;
};

// Compact JSON, members in the order rid, currentVersion, version, date, body,
// rawJson (whose object members come out sorted by name).
std::string writeUpdateOffer(const UpdateOffer& offer);

// "%XX" (upper-case) for bytes below 0x20, 0x7F, above 0x7F, and "+".
std::string percentEncodeVersion(std::string_view versionText);

struct EndpointValues {
    std::string currentVersion; // already percent-encoded
    std::string target;
    std::string arch;
    std::string bundleType;
};

// Replaces, in this order, the percent-encoded and then the plain forms of
// {{current_version}}, {{target}}, {{arch}} and {{bundle_type}}.
std::string expandEndpointTemplate(std::string_view serializedUrl, const EndpointValues& values);

// The request URL for one endpoint: serialise, expand, parse. The target is
// the override when given, else the operating-system name.
Result<url::Url> endpointRequestUrl(const url::Url& endpoint, const Version& current,
                                    const PlatformFacts& facts,
                                    const std::optional<std::string>& target);

// ---- HTTP helpers shared by the check and the download ----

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

// The standard reason phrase of an HTTP status code, or nullopt.
std::optional<std::string_view> reasonPhrase(unsigned status);

// "`Download request failed with status: 404 Not Found`"; an unknown code
// reads "<code> <unknown status code>".
std::string downloadStatusError(unsigned status);

} // namespace pensly::update
