#pragma once
// The compiled configuration of the shell, materialised once at start-up
// from the settings embedded at build time and read-only afterwards.
#include "base/result.h"
#include "base/url.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace pensly::config {

struct MainWindowSettings {
    std::string label;
    bool create = true;
    std::string url; // absolute URL, application path or custom-scheme URL, as written
    std::string title;
    double width = 800, height = 600;
    std::optional<double> minWidth, minHeight, maxWidth, maxHeight;
    std::optional<double> x, y;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool focus = true;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool alwaysOnTop = false;
    bool dragDropEnabled = true;
    bool zoomHotkeysEnabled = false;
    bool incognito = false;
    // The web inspector; only development builds turn it on.
    bool devtools = false;
    std::optional<std::string> userAgent;
};

struct SecuritySettings {
    bool freezeObjectPrototype = false;
    std::string pattern = "brownfield";
    // Capability references (text) and inline capability records (objects).
    nlohmann::json capabilities = nlohmann::json::array();
};

struct BundleSettings {
    std::vector<std::string> icons;
    std::string macMinimumSystemVersion;
    std::string iosMinimumSystemVersion;
};

struct ShellConfig {
    std::optional<std::string> productName;
    std::optional<std::string> version;
    std::string identifier;
    std::optional<url::Url> developmentUrl;
    std::optional<url::Url> baseUrl;
    std::vector<MainWindowSettings> windows;
    SecuritySettings security;
    bool globalPageApi = true;
    bool privateWindowApi = false;
    BundleSettings bundle;
    // Plugin name -> its settings section.
    nlohmann::json plugins = nlohmann::json::object();

    // The application's own content URL: baseUrl, else the own-content scheme.
    url::Url applicationBaseUrl() const;
};

struct PackageFacts {
    std::string name;
    std::string version; // semantic-version text
    std::string authors;
    std::string description;
    std::string packageName;
};

// The settings JSON texts embedded in this build.
std::string_view embeddedShellSettings();
std::string_view embeddedPackageSettings();

Result<ShellConfig> materializeShellConfig(std::string_view json);
Result<PackageFacts> materializePackageFacts(std::string_view json);

inline constexpr std::string_view ownContentUrl = "pensly://localhost";

} // namespace pensly::config
