#pragma once
// The updater's section of the plugin settings, as read at plugin set-up.
#include "base/result.h"
#include "base/url.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace pensly::update {

struct UpdaterSettings {
    std::vector<url::Url> endpoints;
    std::string pubkey;
};

// Every endpoint must be https; "pubkey" is required.
Result<UpdaterSettings> readUpdaterSettings(const nlohmann::json& section);

} // namespace pensly::update
