/*
 * Turns a release-feed body into an UpdateManifest, picks this platform's archive, decides whether
 * a release is offered and renders that offer as JSON. parseFeedJson parses the body once and
 * records the first repeated member name. readManifest then checks the top-level shape and each
 * member's type before the version, pub_date and the dynamic form's url/signature pair, so a wrong
 * type anywhere is reported before a missing version. resolveRelease reads the finished manifest,
 * trying keys in platformKeys order. shouldOffer and writeUpdateOffer stand apart from parsing,
 * and no state is kept between calls.
 */
#include "update/manifest.h"

#include "base/json_text.h"

#include <fmt/format.h>

#include <set>

namespace pensly::update {

using nlohmann::json;

namespace {

// Wraps invalidTypeText's message, which names the value found and what was expected, in an Error
// so callers can return it through std::unexpected.
Error invalidType(const json& v, std::string_view expected) {
    return Error{invalidTypeText(v, expected)};
}

// A member that is a string, or (when `nullable`) null/absent.
Result<std::optional<std::string>> optionalString(const json& object, const char* key,
                                                  std::string_view expected) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    // Only the wording of `expected` changes between callers; null is accepted for every key.
    if (!it->is_string()) return std::unexpected(invalidType(*it, expected));
    return std::optional<std::string>{it->get<std::string>()};
}

Result<url::Url> absoluteUrl(const json& v) {
    // A non-string fails before url::parse is reached; parse errors come back unchanged.
    if (!v.is_string()) return std::unexpected(invalidType(v, "a URL string"));
    return url::parse(v.get_ref<const std::string&>());
}

Result<PlatformEntry> readEntry(const json& v) {
    if (!v.is_object()) return std::unexpected(invalidType(v, "a platform entry object"));
    // The order of checks decides which error a bad entry reports: a malformed url first, then a
    // non-string signature, then a missing url, then a missing signature. For example,
    // {"signature": 5} reports the wrong type, not the missing url.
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

// Renders keys as a bracketed, comma-separated list of double-quoted names, e.g.
// {"linux-x86_64-deb","linux-x86_64"} becomes ["linux-x86_64-deb", "linux-x86_64"].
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
    // The callback only observes; returning true keeps every element in the parsed value.
    auto callback = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
            open.emplace_back();
            break;
        case json::parse_event_t::object_end:
            if (!open.empty()) open.pop_back();
            break;
        case json::parse_event_t::key:
            // insert reports false when the name is already in the innermost object's set. Sibling
            // objects have separate sets, so {"a":{"x":1},"b":{"x":2}} is not a duplicate. Only
            // the first repeat is kept.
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
            // Cuts everything up to and including the first "] "; if there is none, the whole
            // message is kept.
            auto close = message.find("] ");
            if (close != std::string::npos) message.erase(0, close + 2);
        }
        return fail(std::move(message));
    }
    return doc;
}

Result<UpdateManifest> readManifest(const FeedDocument& document) {
    const json& v = document.value;
    // A non-object top level, such as an array, fails here before duplicates are considered.
    if (!v.is_object()) return std::unexpected(invalidType(v, "an update manifest object"));
    // A repeat inside any nested object, for instance within "platforms", also rejects the whole
    // manifest.
    if (document.duplicateMember)
        return fail(fmt::format("duplicate field `{}`", *document.duplicateMember));

    UpdateManifest m;

    // "name" is another spelling of "version"; both at once is a duplicate.
    auto versionIt = v.find("version");
    auto nameIt = v.find("name");
    if (versionIt != v.end() && nameIt != v.end()) return fail("duplicate field `version`");
    // When only "name" is present, its iterator stands in for "version" from here on: it is
    // type-checked, checked for absence and parsed.
    if (versionIt == v.end()) versionIt = nameIt;
    if (versionIt != v.end() && !versionIt->is_string())
        return std::unexpected(invalidType(*versionIt, "a string"));

    PENSLY_TRY_ASSIGN(auto notes, optionalString(v, "notes", "a string or null"));
    m.notes = std::move(notes);

    // pub_date is only read as text here and parsed after the version, so a missing or bad version
    // is reported before a bad date.
    PENSLY_TRY_ASSIGN(auto pubDateText, optionalString(v, "pub_date", "a string or null"));

    // A null "platforms" counts as absent, leaving the dynamic form, which needs a top-level url
    // and signature.
    if (auto it = v.find("platforms"); it != v.end() && !it->is_null()) {
        if (!it->is_object()) return std::unexpected(invalidType(*it, "a map of platform entries"));
        std::map<std::string, PlatformEntry> entries;
        for (auto e = it->begin(); e != it->end(); ++e) {
            PENSLY_TRY_ASSIGN(auto entry, readEntry(e.value()));
            entries.emplace(e.key(), std::move(entry));
        }
        m.platforms = std::move(entries);
    }
    // The top-level url is read even when platforms is set, though resolveRelease then never uses
    // it.
    if (auto it = v.find("url"); it != v.end() && !it->is_null()) {
        PENSLY_TRY_ASSIGN(auto u, absoluteUrl(*it));
        m.url = std::move(u);
    }
    PENSLY_TRY_ASSIGN(auto signature, optionalString(v, "signature", "a string"));
    m.signature = std::move(signature);

    // This check comes after every type check, so a wrongly typed member elsewhere is reported
    // first.
    if (versionIt == v.end()) return fail("missing field `version`");

    std::string_view versionText = versionIt->get_ref<const std::string&>();
    // Every leading 'v' is stripped, so "vv1.2.3" parses as 1.2.3; text with no prefix passes
    // unchanged.
    while (versionText.starts_with('v'))
        versionText.remove_prefix(1);
    PENSLY_TRY_ASSIGN(auto version, Version::parse(versionText));
    m.version = std::move(version);

    if (pubDateText) {
        auto date = parseRfc3339(*pubDateText);
        // The field name is prefixed to the date parser's own message.
        if (!date) return fail("invalid value for `pub_date`: " + date.error().message);
        m.pubDate = std::move(*date);
    }

    // The dynamic form needs both url and signature; a manifest with platforms needs neither.
    if (!m.platforms) {
        if (!m.url) return fail("the `url` field was not set on the updater response");
        if (!m.signature) return fail("the `signature` field was not set on the updater response");
    }
    // Copied only once the manifest has been found sound.
    m.raw = v;
    return m;
}

// A JSON syntax error returns the reader's message; otherwise the checks are those of the overload
// above.
Result<UpdateManifest> readManifest(std::string_view body) {
    PENSLY_TRY_ASSIGN(auto doc, parseFeedJson(body));
    return readManifest(doc);
}

std::vector<std::string> platformKeys(const PlatformFacts& facts,
                                      const std::optional<std::string>& target) {
    // With an override only that key is tried, with no fallback; e.g. os "linux", arch "x86_64",
    // bundle "deb" otherwise gives "linux-x86_64-deb" then "linux-x86_64".
    if (target) return {*target};
    return {facts.os + "-" + facts.arch + "-" + facts.bundleType, facts.os + "-" + facts.arch};
}

Result<ReleaseArchive> resolveRelease(const UpdateManifest& manifest, const PlatformFacts& facts,
                                      const std::optional<std::string>& target) {
    // These are the same two checks as in readManifest, with the same messages.
    if (!manifest.platforms) {
        if (!manifest.url) return fail("the `url` field was not set on the updater response");
        if (!manifest.signature)
            return fail("the `signature` field was not set on the updater response");
        return ReleaseArchive{*manifest.url, *manifest.signature};
    }
    auto keys = platformKeys(facts, target);
    // The first key found wins, so a bundle-specific entry shadows the plain os-arch one.
    for (const auto& key : keys) {
        auto it = manifest.platforms->find(key);
        if (it != manifest.platforms->end())
            return ReleaseArchive{it->second.url, it->second.signature};
    }
    // The wording depends on the override: one quoted name, or the whole fallback list from
    // quoteList.
    if (target)
        return fail(fmt::format(
            "the platform `{}` was not found in the response `platforms` object", *target));
    return fail(fmt::format(
        "None of the fallback platforms `{}` were found in the response `platforms` object",
        quoteList(keys)));
}

bool shouldOffer(const Version& release, const Version& current, bool allowDowngrades) {
    // With downgrades any different version is offered, older ones included; otherwise only a
    // strictly greater one, so an equal version is never offered.
    if (allowDowngrades) return differs(release, current);
    return compare(release, current) > 0;
}

std::string writeUpdateOffer(const UpdateOffer& offer) {
    auto optionalText = [](const std::optional<std::string>& s) {
        // A missing date or body becomes JSON null rather than an omitted member; present strings
        // are written as JSON strings by dumpJson.
        return s ? dumpJson(json(*s)) : std::string("null");
    };
    // Doubled braces are fmt's escape for literal braces; rid is written as a bare number.
    return fmt::format(
        R"({{"rid":{},"currentVersion":{},"version":{},"date":{},"body":{},"rawJson":{}}})",
        offer.rid, dumpJson(json(offer.currentVersion)), dumpJson(json(offer.version)),
        optionalText(offer.date), optionalText(offer.body), dumpJson(offer.rawJson));
}

} // namespace pensly::update
