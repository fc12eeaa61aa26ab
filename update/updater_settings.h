#pragma once
// The updater's section of the plugin settings, as read at plugin set-up.
#include "base/result.h"
#include "base/url.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pensly::update {

// 256 MiB: several times any release of this program (its archive is a few
// megabytes to a few tens), so a real release never meets it, while a broken
// or hostile server cannot fill the disk that downloads are spooled to.
inline constexpr std::uint64_t kDefaultMaxReleaseBytes = 256ull << 20;

struct UpdaterSettings {
    std::vector<url::Url> endpoints;
    std::string pubkey;
    // Extra trust anchors for the feed's TLS, as a PEM file; only test builds
    // set it (it is compiled in like every setting).
    std::optional<std::string> caFile;
    // The largest release archive a download accepts ("maxReleaseBytes",
    // from the build setting PENSLY_MAX_RELEASE_BYTES).
    std::uint64_t maxReleaseBytes = kDefaultMaxReleaseBytes;
};

// Every endpoint must be https; "pubkey" is required.
Result<UpdaterSettings> readUpdaterSettings(const nlohmann::json& section);

} // namespace pensly::update
