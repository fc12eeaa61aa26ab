/*
 * Carries out the updater's check command. readCheckArguments turns the page's arguments into
 * CheckArguments, checkForUpdate confirms that endpoints and an install path exist, and queryFeed
 * asks each endpoint in turn for a release manifest. A found release is matched to this platform
 * and compared with the running version, then stored as a PendingUpdate in the caller's resource
 * table. The reply is the JSON offer naming that resource, or "null". The PendingUpdate copies the
 * request options, signature, public key and size limit, so the later download and install need no
 * further arguments.
 */
#include "update/check.h"

#include "base/rfc3339.h"
#include "base/url.h"
#include "update/endpoint.h"

#include <fmt/format.h>

namespace pensly::update {

using nlohmann::json;

namespace {
// A release feed is a few kilobytes; a body beyond this is not one, and
// reading on would only let a hostile feed exhaust memory.
constexpr std::size_t kMaxFeedBytes = 16u << 20;
} // namespace

// Each item must itself be a list of exactly two strings. ["accept", "text/plain"] passes, while
// ["accept"] gives "invalid length 1, expected a tuple of size 2". A non-array value reports the
// string-list conversion's own error for it.
Result<std::vector<std::pair<std::string, std::string>>> readHeaderPairs(const json& value) {
    if (!value.is_array()) return std::unexpected(bridge::convert::strings(value).error());
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(value.size());
    for (const auto& item : value) {
        PENSLY_TRY_ASSIGN(auto pair, bridge::convert::strings(item));
        if (pair.size() != 2)
            return fail(fmt::format("invalid length {}, expected a tuple of size 2", pair.size()));
        pairs.emplace_back(std::move((pair)[0]), std::move((pair)[1]));
    }
    return pairs;
}

Result<CheckArguments> readCheckArguments(const bridge::Args& args) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    PENSLY_TRY_ASSIGN(auto pairs, args.optCustom<Pairs>("headers", readHeaderPairs));
    PENSLY_TRY_ASSIGN(auto timeout, args.optU64("timeout"));
    PENSLY_TRY_ASSIGN(auto proxy, args.optString("proxy"));
    PENSLY_TRY_ASSIGN(auto target, args.optString("target"));
    PENSLY_TRY_ASSIGN(auto downgrades, args.optBoolean("allowDowngrades"));

    CheckArguments out;
    if (pairs) {
        for (const auto& [name, value] : *pairs) {
            // A pair that makeHeader rejects fails the whole command.
            PENSLY_TRY_ASSIGN(auto header, makeHeader(name, value));
            setHeader(out.options.headers, std::move(header));
        }
    }
    if (timeout) {
        // Durations beyond what a millisecond count can hold are "forever".
        auto ms = std::min<std::uint64_t>(*timeout, static_cast<std::uint64_t>(INT64_MAX));
        // For example, a timeout of 18446744073709551615 becomes 9223372036854775807 milliseconds.
        out.options.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(ms));
    }
    if (proxy) {
        PENSLY_TRY_ASSIGN(auto parsed, url::parse(*proxy));
        // The proxy is stored in href's serialized form, which the later download reuses.
        out.options.proxy = parsed.href();
    }
    out.target = std::move(target);
    out.allowDowngrades = downgrades.value_or(false);
    return out;
}

Result<std::filesystem::path> bundlePathFor(const std::filesystem::path& executable) {
    auto missing = [] { return fail("Failed to determine updater package extract path."); };
    if (!executable.has_parent_path()) return missing();
    std::filesystem::path path = executable.parent_path();
    // Worked example: /Applications/P.app/Contents/MacOS/pensly has the parent .../Contents/MacOS,
    // so up is 2 and the result is /Applications/P.app. /opt/p/bin/pensly gives /opt/p, and
    // /opt/p/pensly also gives /opt/p.
    int up = 0;
    if (path.string().find("Contents/MacOS") != std::string::npos)
        up = 2;
    else if (path.filename() == "bin")
        up = 1; // <application folder>/bin/pensly
    for (int i = 0; i < up; ++i) {
        // Returns the error rather than climbing past the file-system root, where parent_path
        // returns the path itself.
        if (!path.has_parent_path() || path.parent_path() == path) return missing();
        path = path.parent_path();
    }
    if (path.empty()) return missing();
    return path;
}

HttpClientOptions clientOptions(const UpdateRequestOptions& options,
                                const std::optional<std::string>& caFile) {
    HttpClientOptions out;
    // Headers are not client settings; queryFeed passes them with each request.
    out.timeout = options.timeout;
    out.proxy = options.proxy;
    out.caFile = caFile;
    return out;
}

Result<std::optional<FeedRelease>> queryFeed(const UpdaterEnvironment& env,
                                             const CheckArguments& args) {
    std::vector<HttpHeader> headers = args.options.headers;
    // Accept is added only to this copy, so the options stored for the download keep the page's
    // headers as sent.
    if (!hasHeader(headers, "accept")) headers.push_back({"accept", "application/json"});

    std::optional<Error> lastError;
    std::optional<UpdateManifest> manifest;
    // Endpoints are tried in order until one yields a manifest. An error while building the URL or
    // creating the client ends the whole query at once.
    for (const auto& endpoint : env.settings.endpoints) {
        PENSLY_TRY_ASSIGN(auto requestUrl,
                          endpointRequestUrl(endpoint, env.currentVersion, env.facts, args.target));
        PENSLY_TRY_ASSIGN(auto client, HttpClient::create(clientOptions(args.options, env.caFile)));

        std::string urlText = requestUrl.href();
        // Only a 2xx other than 204 has its body read.
        std::optional<unsigned> status;
        std::string body;
        bool tooLarge = false;
        HttpClient::StreamHandlers handlers;
        handlers.onResponse = [&](unsigned code, const std::vector<HttpHeader>&) {
            status = code;
            return code >= 200 && code <= 299 && code != 204;
        };
        handlers.onChunk = [&](std::span<const std::uint8_t> chunk) {
            if (body.size() + chunk.size() > kMaxFeedBytes) {
                tooLarge = true;
                return false;
            }
            body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
            return true;
        };
        // The result is the final status code, or an error if the request failed, broke off, or
        // was stopped by a handler.
        auto done = client.stream(urlText, headers, handlers);
        if (!done) {
            // A response that began and then broke off is as final as one
            // that is not JSON; a request that got no response moves on.
            if (status || tooLarge) return std::unexpected(done.error());
            lastError = done.error();
            continue;
        }
        // A non-2xx status moves on to the next endpoint without replacing lastError, so an
        // earlier transport error can still be what is reported.
        if (*done < 200 || *done > 299) continue;
        // A 204 means the feed has no update, and later endpoints are not asked.
        if (*done == 204) return std::optional<FeedRelease>{};

        auto document = parseFeedJson(body);
        // A body that is not JSON ends the query instead of trying the next endpoint.
        if (!document) return fail(httpErrorText("error decoding response body", urlText));
        auto read = readManifest(*document);
        if (!read) {
            lastError = read.error();
            continue;
        }
        // A good manifest clears errors from earlier endpoints.
        lastError.reset();
        manifest = std::move(*read);
        break;
    }
    // If every endpoint answered with a non-2xx status, no error was recorded, and the generic
    // message below is returned.
    if (lastError) return std::unexpected(*lastError);
    if (!manifest) return fail("Could not fetch a valid release JSON from the remote");

    // The release is matched to this platform before the version check, so a manifest lacking this
    // platform fails even when its version would not be offered.
    PENSLY_TRY_ASSIGN(auto archive, resolveRelease(*manifest, env.facts, args.target));
    if (!shouldOffer(manifest->version, env.currentVersion, args.allowDowngrades))
        return std::optional<FeedRelease>{};
    return std::optional<FeedRelease>(FeedRelease{std::move(*manifest), std::move(archive)});
}

Result<std::string> checkForUpdate(const UpdaterEnvironment& env, const CheckArguments& args,
                                   bridge::ResourceTable& table) {
    // Both preconditions are checked before any request, so nothing is sent without endpoints or
    // an install path.
    if (env.settings.endpoints.empty()) return fail("Updater does not have any endpoints set.");
    // A failed executable lookup returns the reason stored at start-up.
    PENSLY_TRY(env.executable);
    PENSLY_TRY_ASSIGN(auto bundle, bundlePathFor(*env.executable));

    PENSLY_TRY_ASSIGN(auto found, queryFeed(env, args));
    // The reply is the JSON literal null when there is nothing to offer.
    if (!found) return std::string("null");
    FeedRelease& release = *found;

    // The record is shared with the table, which keeps it for the later download and install. The
    // offer below copies its display fields from it.
    auto pending = std::make_shared<PendingUpdate>();
    pending->currentVersion = env.currentVersion.text();
    pending->version = release.manifest.version.text();
    pending->date = release.manifest.pubDate;
    pending->notes = release.manifest.notes;
    pending->manifest = release.manifest.raw;
    pending->archiveUrl = release.archive.url.href();
    pending->signature = release.archive.signature;
    pending->pubkey = env.settings.pubkey;
    pending->options = args.options;
    pending->bundlePath = std::move(bundle);
    pending->caFile = env.caFile;
    pending->allowDowngrades = args.allowDowngrades;
    pending->maxReleaseBytes = env.settings.maxReleaseBytes;

    UpdateOffer offer;
    offer.currentVersion = pending->currentVersion;
    offer.version = pending->version;
    if (pending->date) offer.date = formatRfc3339(*pending->date);
    offer.body = pending->notes;
    offer.rawJson = pending->manifest;
    // The id from table.add becomes the offer's rid, which the page uses to refer to this pending
    // update.
    PENSLY_TRY_ASSIGN(offer.rid, table.add(pending));
    return writeUpdateOffer(offer);
}

} // namespace pensly::update
