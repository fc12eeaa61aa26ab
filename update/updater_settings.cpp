/*
 * Reads the updater section of the settings JSON into UpdaterSettings and returns the first type
 * or value problem as an error. "endpoints", "caFile" and "maxReleaseBytes" may be absent or null;
 * "pubkey" may not.
 */
#include "update/updater_settings.h"

#include <fmt/format.h>

namespace pensly::update {

Result<UpdaterSettings> readUpdaterSettings(const nlohmann::json& section) {
    if (!section.is_object()) return fail("invalid type: expected a map of updater settings");
    UpdaterSettings settings;
    // A null value is treated like an absent one and leaves the endpoint list empty.
    if (auto it = section.find("endpoints"); it != section.end() && !it->is_null()) {
        if (!it->is_array()) return fail("invalid type for `endpoints`: expected a sequence");
        for (const auto& entry : *it) {
            if (!entry.is_string()) return fail("invalid type for an endpoint: expected a string");
            PENSLY_TRY_ASSIGN(auto parsed, url::parse(entry.get<std::string>()));
            // One non-https endpoint rejects the whole section, not just that entry.
            if (parsed.scheme != "https")
                return fail(
                    "The configured updater endpoint must use a secure protocol like `https`.");
            settings.endpoints.push_back(std::move(parsed));
        }
    }
    auto key = section.find("pubkey");
    if (key == section.end()) return fail("missing field `pubkey`");
    if (!key->is_string()) return fail("invalid type for `pubkey`: expected a string");
    settings.pubkey = key->get<std::string>();
    if (auto ca = section.find("caFile"); ca != section.end() && !ca->is_null()) {
        if (!ca->is_string()) return fail("invalid type for `caFile`: expected a string");
        settings.caFile = ca->get<std::string>();
    }
    if (auto max = section.find("maxReleaseBytes"); max != section.end() && !max->is_null()) {
        // Negative numbers and numbers with a fraction part fail the unsigned test: 0 and -1 are
        // refused, 1048576 is accepted.
        if (!max->is_number_unsigned() || max->get<std::uint64_t>() == 0)
            return fail("invalid type for `maxReleaseBytes`: expected a positive integer");
        settings.maxReleaseBytes = max->get<std::uint64_t>();
    }
    return settings;
}

} // namespace pensly::update
