#include "commands/app_family.h"

#include <array>
#include <utility>

namespace pensly::commands {

namespace {

static_assert(kBundleTypeMarkerPrefix.size() == 24 && kBundleTypeUnpackaged.size() == 3);

// Kept in the binary as one run of bytes and read through volatile accesses,
// so that the compiler can neither drop it nor fold the comparison below
// into a constant: a packaging step rewrites these bytes after the build.
[[gnu::used]] volatile const char bundleTypeMarker[28] = "__PENSLY_BUNDLE_MARKER__UNK";

} // namespace

std::string bundleTypeFromMarker(std::string_view marker) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kinds{{
        {"DEB", "deb"},
        {"RPM", "rpm"},
        {"APP", "appimage"},
        {"MSI", "msi"},
        {"NSS", "nsis"},
    }};
    if (marker.size() == kBundleTypeMarkerPrefix.size() + 3 &&
        marker.starts_with(kBundleTypeMarkerPrefix)) {
        auto code = marker.substr(kBundleTypeMarkerPrefix.size());
        for (const auto& [tag, kind] : kinds)
            if (code == tag) return std::string(kind);
    }
    return "app";
}

std::string bundleType() {
    std::string marker(sizeof bundleTypeMarker - 1, '\0');
    for (std::size_t i = 0; i < marker.size(); ++i)
        marker[i] = bundleTypeMarker[i];
    return bundleTypeFromMarker(marker);
}

bridge::CommandFamily appFamily(AppFacts facts) {
    using bridge::Answer;
    using bridge::Invocation;
    auto constant = [](nlohmann::json value) {
        return [value = std::move(value)](Invocation&) -> Result<Answer> { return value; };
    };
    return {"app",
            {
                {"version", constant(facts.version)},
                {"name", constant(facts.name)},
                {"webkit_version", constant(facts.engineVersion)},
                {"identifier", constant(facts.identifier)},
                {"bundle_type", [](Invocation&) -> Result<Answer> { return bundleType(); }},
                {"supports_multiple_windows", constant(true)},
            }};
}

} // namespace pensly::commands
