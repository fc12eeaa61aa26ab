#pragma once
// The release feed: reading an update manifest from the response body,
// choosing this platform's archive, deciding whether to offer it and writing
// the offer for the page. Everything here is a pure function of its inputs.
// The feed's address is in update/endpoint.h; the HTTP helpers that the check
// and the download share are in update/http_headers.h and update/http_status.h.
#include "base/result.h"
#include "base/rfc3339.h"
#include "base/semver.h"
#include "base/url.h"
#include "update/build_platform.h"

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
    std::string os{kBuildOs};
    std::string arch{kBuildArch};
    std::string bundleType{kBuildBundleType};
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

} // namespace pensly::update
