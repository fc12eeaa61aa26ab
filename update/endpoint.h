#pragma once
// The feed address of one check: endpoint templates and their values.
#include "base/result.h"
#include "base/semver.h"
#include "base/url.h"
#include "update/manifest.h"

#include <optional>
#include <string>
#include <string_view>

namespace pensly::update {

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

} // namespace pensly::update
