#pragma once
// "plugin:updater|check": ask the release feed whether a newer release
// exists, and leave what the later download and install need in the calling
// page's resource table.
#include "base/result.h"
#include "base/semver.h"
#include "bridge/args.h"
#include "bridge/resource_table.h"
#include "update/http_client.h"
#include "update/http_headers.h"
#include "update/manifest.h"
#include "update/updater_settings.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pensly::update {

// The request settings of one check, carried on to its download.
struct UpdateRequestOptions {
    std::vector<HttpHeader> headers; // as the page sent them (no added Accept)
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::string> proxy; // serialized absolute URL
};

// What the updater knows of this program, fixed when the plugin is set up.
struct UpdaterEnvironment {
    UpdaterSettings settings;
    Version currentVersion;
    PlatformFacts facts;
    // The running executable as found at start-up, or why it is unknown.
    Result<std::filesystem::path> executable = fail("the executable path is unknown");
    // Trust anchors replacing the system store: tests only (see HttpClientOptions).
    std::optional<std::string> caFile;
};

// The record a successful check leaves in the page's resource table.
struct PendingUpdate final : bridge::Resource {
    std::string currentVersion;
    std::string version;
    std::optional<DateTime> date;
    std::optional<std::string> notes;
    nlohmann::json manifest;
    std::string archiveUrl;
    std::string signature;
    std::string pubkey;
    UpdateRequestOptions options;
    std::filesystem::path bundlePath;
    std::optional<std::string> caFile;
    // The check's "allowDowngrades": the install refuses a version that is
    // not newer than the running one unless it is set.
    bool allowDowngrades = false;
    // The largest archive the download accepts.
    std::uint64_t maxReleaseBytes = kDefaultMaxReleaseBytes;
};

struct CheckArguments {
    UpdateRequestOptions options;
    std::optional<std::string> target;
    bool allowDowngrades = false;
};

// A "headers" argument: an array of [name, value] string pairs. The error is
// the reason part of an argument error.
Result<std::vector<std::pair<std::string, std::string>>>
readHeaderPairs(const nlohmann::json& value);

// "headers", "timeout", "proxy", "target", "allowDowngrades". Argument
// errors first (all of them), then header conversion (a later pair with the
// same name replaces the earlier value), then the proxy URL.
Result<CheckArguments> readCheckArguments(const bridge::Args& args);

// The install target for an executable: the application folder above
// "bin/" (<folder>/bin/pensly), the bundle above "Contents/MacOS", else the
// folder that holds it (which an install then refuses unless it is an
// application folder).
// Failure: "Failed to determine updater package extract path."
Result<std::filesystem::path> bundlePathFor(const std::filesystem::path& executable);

// The client settings for a request made with these options.
HttpClientOptions clientOptions(const UpdateRequestOptions& options,
                                const std::optional<std::string>& caFile);

struct FeedRelease {
    UpdateManifest manifest;
    ReleaseArchive archive;
};

// Tries the endpoints in order; nullopt when there is no release to offer.
Result<std::optional<FeedRelease>> queryFeed(const UpdaterEnvironment& env,
                                             const CheckArguments& args);

// The command after its arguments are read: the JSON text of the reply
// (null, or the offer whose PendingUpdate has been added to `table`).
Result<std::string> checkForUpdate(const UpdaterEnvironment& env, const CheckArguments& args,
                                   bridge::ResourceTable& table);

} // namespace pensly::update
