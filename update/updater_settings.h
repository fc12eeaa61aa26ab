#pragma once
// The updater's section of the plugin settings, as read at plugin set-up.
#include "base/result.h"
#include "base/url.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace pensly::update {

struct UpdaterSettings {
    std::vector<url::Url> endpoints;
    std::string pubkey;
    // Extra trust anchors for the feed's TLS, as a PEM file; only test builds
    // set it (it is compiled in like every setting).
    std::optional<std::string> caFile;
};

// Every endpoint must be https; "pubkey" is required.
Result<UpdaterSettings> readUpdaterSettings(const nlohmann::json& section);

} // namespace pensly::update
