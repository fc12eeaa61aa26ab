#pragma once
// Admission: which page may call which command. The table is compiled once
// from the capability records and the permission manifests and is read-only
// afterwards, so lookups need no coordination beyond the caller's.
#include "base/result.h"
#include "base/url.h"
#include "base/urlpattern.h"
#include "bridge/protocol.h"
#include "bridge/request.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pensly::bridge {

struct CapabilityRecord {
    std::string identifier;
    std::string description;
    bool local = false;
    std::vector<std::string> windows;  // glob patterns
    std::vector<std::string> webviews; // glob patterns
    std::vector<std::string> remote;   // URL pattern constructor strings
    std::vector<std::string> permissions;
    std::optional<std::vector<std::string>> platforms; // absent: all
};

// Plugin packages carry this prefix in their package names; a permission
// named after a package rather than a plugin is a configuration mistake.
inline constexpr std::string_view kPluginPackagePrefix = "pensly-plugin-";
inline constexpr std::size_t kMaxPermissionIdentifier = 128;

Result<void> validatePermissionIdentifier(std::string_view identifier);

// Where remote pattern texts name the production origin, capability files
// write this placeholder.
inline constexpr std::string_view kOriginPlaceholder = "{{origin}}";

// A capability object: {identifier, description?, local?, windows?,
// webviews?, remote?: {urls: [...]}, permissions, platforms?}. Every
// permission identifier is validated.
Result<CapabilityRecord> parseCapability(const nlohmann::json& value, std::string_view origin);

// The configuration's capability list: texts name capability files compiled
// into this build, objects are inline records.
Result<std::vector<CapabilityRecord>> readCapabilities(const nlohmann::json& list,
                                                       std::string_view origin);

// The permission manifests: per family, "allow-<command>" and
// "deny-<command>" for every command it knows, plus named sets.
class PermissionCatalogue {
public:
    // Manifest: {identifier: "core:window", plugin?: "window" (the family), commands: [...],
    // sets: {<name>: {description?, permissions: [...]}}}.
    static Result<PermissionCatalogue> fromManifests(const std::vector<nlohmann::json>& manifests);
    // The manifests compiled into this build.
    static Result<PermissionCatalogue> embedded();

    struct Expansion {
        std::set<std::string> allow; // full command names
        std::set<std::string> deny;
    };
    // Expands a permission or set identifier ("core:window:allow-close",
    // "core:default") recursively.
    Result<Expansion> expand(std::string_view identifier) const;

    struct Manifest {
        std::string family;
        std::set<std::string> commands;
        std::map<std::string, std::vector<std::string>> sets;
    };

private:
    Result<void> expandInto(std::string_view identifier, Expansion& out,
                            std::vector<std::string>& stack) const;
    std::map<std::string, Manifest, std::less<>> manifests_;
};

// Who is calling: the application's own content, or a remote page.
struct CallerOrigin {
    bool local = false;
    url::Url url;
};

struct OriginRules {
    url::Url baseUrl; // the application's base URL (production origin, path "/")
    // Custom schemes that plugins registered; none in this product.
    std::vector<std::string> pluginSchemes;
};

CallerOrigin decideOrigin(const url::Url& caller, const OriginRules& rules);

struct CommandGrant {
    // Own content when `remote` is absent.
    std::optional<urlpattern::UrlPattern> remote;
    std::string remoteSource; // the pattern text, for diagnostics
    std::vector<std::string> windows;
    std::vector<std::string> webviews;

    bool ownContent() const { return !remote.has_value(); }
    bool admits(const std::string& window, const std::string& webview,
                const CallerOrigin& origin) const;
};

class CommandGrantTable {
public:
    using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

    static Result<CommandGrantTable> build(const std::vector<CapabilityRecord>& capabilities,
                                           const PermissionCatalogue& catalogue,
                                           std::string_view platform = kOsName);

    // The admitting grants in table order, or nothing. A deny that applies
    // to this caller (as a grant of its capability would) refuses outright.
    // They point into this table.
    std::optional<std::vector<const CommandGrant*>> lookup(std::string_view command,
                                                           const std::string& window,
                                                           const std::string& webview,
                                                           const CallerOrigin& origin) const;

    const GrantMap& allowed() const { return allow_; }
    const GrantMap& denied() const { return deny_; }

private:
    GrantMap allow_;
    GrantMap deny_;
};

// The whole compilation as start-up does it: the configuration's capability
// list (references and inline records) against the embedded manifests.
Result<CommandGrantTable> compileGrantTable(const nlohmann::json& capabilityList,
                                            std::string_view origin);

// Check rule: the channel fetch command never, family commands always, bare
// names only from remote callers.
bool requiresGrant(const SplitName& name, const CallerOrigin& origin);
std::string aclRefusal(std::string_view fullName);

} // namespace pensly::bridge
