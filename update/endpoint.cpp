/*
 * Builds a feed request URL by substituting the current version, target, architecture and bundle
 * type into an endpoint template. endpointRequestUrl serialises the endpoint, expands its
 * placeholders and parses the result again, so a substituted value that breaks the URL surfaces as
 * a parse error.
 */
#include "update/endpoint.h"

#include "base/ascii.h"

#include <fmt/format.h>

namespace pensly::update {

std::string percentEncodeVersion(std::string_view versionText) {
    std::string out;
    for (char ch : versionText) {
        auto b = static_cast<unsigned char>(ch);
        // For example, 1.0.0+build.5 becomes 1.0.0%2Bbuild.5. Printable ASCII other than '+' is
        // kept as it is.
        if (b < 0x20 || b >= 0x7F || ch == '+')
            out += fmt::format("%{:02X}", b);
        else
            out += ch;
    }
    return out;
}

std::string expandEndpointTemplate(std::string_view serializedUrl, const EndpointValues& values) {
    std::string s(serializedUrl);
    // The encoded forms come first because serialising the URL may have percent-encoded the
    // braces, for instance in a path. The plain forms cover places where the braces were left
    // unencoded.
    ascii::replaceAll(s, "%7B%7Bcurrent_version%7D%7D", values.currentVersion);
    ascii::replaceAll(s, "%7B%7Btarget%7D%7D", values.target);
    ascii::replaceAll(s, "%7B%7Barch%7D%7D", values.arch);
    ascii::replaceAll(s, "%7B%7Bbundle_type%7D%7D", values.bundleType);
    ascii::replaceAll(s, "{{current_version}}", values.currentVersion);
    ascii::replaceAll(s, "{{target}}", values.target);
    ascii::replaceAll(s, "{{arch}}", values.arch);
    ascii::replaceAll(s, "{{bundle_type}}", values.bundleType);
    return s;
}

Result<url::Url> endpointRequestUrl(const url::Url& endpoint, const Version& current,
                                    const PlatformFacts& facts,
                                    const std::optional<std::string>& target) {
    // Only the version is encoded here; the target, arch and bundle type go in as given.
    EndpointValues values{percentEncodeVersion(current.text()), target ? *target : facts.os,
                          facts.arch, facts.bundleType};
    return url::parse(expandEndpointTemplate(endpoint.href(), values));
}

} // namespace pensly::update
