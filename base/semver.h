#pragma once
// Semantic versions (SemVer 2.0.0 text syntax) with the updater's ordering:
// SemVer precedence, then build metadata as a last tie-break, so that two
// versions compare equal only when all five parts are the same.
#include "base/result.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pensly {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;   // pre-release identifiers, empty when none
    std::vector<std::string> build; // build-metadata identifiers, empty when none

    // Parses exactly MAJOR.MINOR.PATCH[-PRE][+BUILD]; no leading "v", no
    // surrounding white space.
    static Result<Version> parse(std::string_view text);

    // The SemVer text form, e.g. "1.2.3-rc.1+build.5".
    std::string text() const;

    bool operator==(const Version&) const = default;
};

// Total order: major, minor, patch numerically; then pre-release by SemVer
// precedence (none ranks above any); then build metadata (none lowest;
// all-digit identifiers by value, then fewer leading zeros lower; all-digit
// below others; others in ASCII order; shorter list lower when a prefix).
std::strong_ordering compare(const Version& a, const Version& b);

inline std::strong_ordering operator<=>(const Version& a, const Version& b) {
    return compare(a, b);
}

// True when any of the five parts differ (what "allow downgrades" offers on).
bool differs(const Version& a, const Version& b);

} // namespace pensly
