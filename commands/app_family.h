#pragma once
// The "app" family: facts about the application itself, fixed for the life
// of the process and answered at once where the call is dispatched.
// register_listener and remove_listener are not served by this build; the
// dispatcher answers them as unknown commands.
#include "bridge/dispatcher.h"

#include <string>
#include <string_view>

namespace pensly::commands {

struct AppFacts {
    std::string name;          // product name ("Pensly")
    std::string version;       // semantic-version text ("0.1.0")
    std::string identifier;    // reverse-DNS bundle identifier
    std::string engineVersion; // the webview engine's version at build time
};

bridge::CommandFamily appFamily(AppFacts facts);

// The package-kind marker is 27 bytes in the executable: this prefix, then a
// three-letter code that a packaging step may overwrite in place.
inline constexpr std::string_view kBundleTypeMarkerPrefix = "__PENSLY_BUNDLE_MARKER__";
// The code as the build leaves it.
inline constexpr std::string_view kBundleTypeUnpackaged = "UNK";

// "deb", "rpm", "appimage", "msi" or "nsis" for the codes DEB, RPM, APP, MSI,
// NSS after the prefix; "app" for anything else.
std::string bundleTypeFromMarker(std::string_view marker);
// The same for the marker embedded in this executable.
std::string bundleType();

} // namespace pensly::commands
