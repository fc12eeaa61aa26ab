/*
 * Builds the table that decides which callers may make which commands. readCapabilities parses
 * capability records, inline or embedded by name, and validates their permission identifiers.
 * PermissionCatalogue reads the embedded manifests and expands each permission, recursively
 * through sets, into allowed or denied full command names. CommandGrantTable::build gives each
 * command the grants of every capability that names it: one for own content and one per remote URL
 * pattern. lookup checks denies before allows. decideOrigin and requiresGrant decide the caller's
 * locality and whether a lookup is needed at all.
 */
#include "bridge/grants.h"

#include "base/ascii.h"
#include "base/json_text.h"
#include "bridge/protocol.h"

#include <embedded/pensly_capabilities.h>
#include <embedded/pensly_permissions.h>

#include <fmt/format.h>

#include <algorithm>
#include <fnmatch.h>

namespace pensly::bridge {

using nlohmann::json;

// "core:window:allow-close" passes because the core: prefix permits a second colon. "fs:a:b" fails
// for having more than one colon, and "a-:b" fails for a hyphen next to a colon. The loop starts
// at index 1 because the first character has already been required to be a letter.
Result<void> validatePermissionIdentifier(std::string_view id) {
    auto bad = [&](std::string_view why) {
        return fail(fmt::format("permission identifier `{}` {}", id, why));
    };
    if (id.empty()) return fail("permission identifier is empty");
    if (id.size() > kMaxPermissionIdentifier)
        return bad(fmt::format("is longer than {} characters", kMaxPermissionIdentifier));
    if (id.starts_with(kPluginPackagePrefix))
        return bad(fmt::format("must not begin with `{}`: name the plugin, not its package",
                               kPluginPackagePrefix));
    if (!ascii::isAlpha(id.front())) return bad("must begin with an ASCII letter");
    std::size_t colons = 0;
    for (std::size_t i = 1; i < id.size(); ++i) {
        char c = id[i];
        if (!ascii::isAlnum(c) && c != '-' && c != ':')
            return bad("may only hold ASCII letters, digits, `-` and `:`");
        if ((c == ':' && id[i - 1] == '-') || (c == '-' && id[i - 1] == ':'))
            return bad("must not have `-` and `:` next to each other");
        if (c == ':') ++colons;
    }
    if (colons > 1 && !id.starts_with("core:")) return bad("has more than one `:`");
    if (id.back() == ':' || id.back() == '-') return bad("must not end with `:` or `-`");
    return ok();
}

namespace {

// A missing or null member gives an empty list. Any non-array value, or any non-text item, fails
// with the member's name.
Result<std::vector<std::string>> stringList(const json& object, std::string_view member,
                                            std::string_view what) {
    std::vector<std::string> out;
    auto it = object.find(member);
    if (it == object.end() || it->is_null()) return out;
    if (!it->is_array()) return fail(fmt::format("{}: `{}` must be a list of texts", what, member));
    for (const auto& item : *it) {
        if (!item.is_string())
            return fail(fmt::format("{}: `{}` must be a list of texts", what, member));
        out.push_back(item.get<std::string>());
    }
    return out;
}

// "core:window:allow-close" -> ("core:window", "allow-close").
std::pair<std::string_view, std::string_view> splitPermission(std::string_view id) {
    // Splitting is on the last colon. An identifier with no colon gets an empty name, which
    // expandInto rejects as unknown.
    auto colon = id.rfind(':');
    if (colon == std::string_view::npos) return {id, {}};
    return {id.substr(0, colon), id.substr(colon + 1)};
}

// "set_title" becomes "set-title", the form that permission names use for commands.
std::string kebab(std::string_view command) {
    std::string out(command);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// fnmatch runs with no flags, so "*" also matches across "/". An empty pattern list matches
// nothing.
bool globMatches(const std::vector<std::string>& patterns, const std::string& label) {
    for (const auto& pattern : patterns)
        if (::fnmatch(pattern.c_str(), label.c_str(), 0) == 0) return true;
    return false;
}

// An explicit port equal to the scheme's default compares equal to having no port.
std::optional<std::uint16_t> effectivePort(const url::Url& u) {
    if (u.port) return u.port;
    return url::defaultPort(u.scheme);
}

} // namespace

Result<CapabilityRecord> parseCapability(const json& value, std::string_view origin) {
    if (!value.is_object()) return fail("a capability must be an object");
    CapabilityRecord out;
    auto id = value.find("identifier");
    // The identifier must be a non-empty text. A non-text description is ignored rather than
    // refused.
    if (id == value.end() || !id->is_string() || id->get_ref<const std::string&>().empty())
        return fail("a capability needs a text `identifier`");
    out.identifier = id->get<std::string>();
    const std::string what = fmt::format("capability `{}`", out.identifier);
    if (auto d = value.find("description"); d != value.end() && d->is_string())
        out.description = d->get<std::string>();
    // local defaults to true when the member is absent or null.
    if (auto l = value.find("local"); l != value.end() && !l->is_null()) {
        if (!l->is_boolean()) return fail(what + ": `local` must be a boolean");
        out.local = l->get<bool>();
    } else {
        out.local = true;
    }
    PENSLY_TRY_ASSIGN(auto windows, stringList(value, "windows", what));
    out.windows = std::move(windows);
    PENSLY_TRY_ASSIGN(auto webviews, stringList(value, "webviews", what));
    out.webviews = std::move(webviews);
    if (auto r = value.find("remote"); r != value.end() && !r->is_null()) {
        if (!r->is_object()) return fail(what + ": `remote` must be an object with `urls`");
        PENSLY_TRY_ASSIGN(auto urls, stringList(*r, "urls", what));
        for (auto& u : urls) {
            // Each occurrence of kOriginPlaceholder in a remote URL is replaced with the given
            // origin before the URL is stored.
            ascii::replaceAll(u, kOriginPlaceholder, origin);
            out.remote.push_back(std::move(u));
        }
    }
    PENSLY_TRY_ASSIGN(auto permissions, stringList(value, "permissions", what));
    for (const auto& p : permissions) {
        if (auto valid = validatePermissionIdentifier(p); !valid)
            return fail(what + ": " + valid.error().message);
    }
    out.permissions = std::move(permissions);
    // An absent or null platforms member leaves the optional empty, and build treats that as every
    // platform. An explicit [] matches no platform.
    if (auto p = value.find("platforms"); p != value.end() && !p->is_null()) {
        PENSLY_TRY_ASSIGN(auto platforms, stringList(value, "platforms", what));
        out.platforms = std::move(platforms);
    }
    return out;
}

Result<std::vector<CapabilityRecord>> readCapabilities(const json& list, std::string_view origin) {
    if (!list.is_array()) return fail("the capability list must be an array");
    // Capability files compiled into this build, by identifier.
    static const std::vector<std::string_view> files = {
        embedded::capabilities::main_capability_json()};
    std::vector<CapabilityRecord> out;
    std::set<std::string> seen;
    for (const auto& entry : list) {
        // A text entry names an embedded capability file. Every file is parsed again for each such
        // entry, and an unknown name fails the whole list.
        if (entry.is_string()) {
            const auto& wanted = entry.get_ref<const std::string&>();
            bool found = false;
            for (auto text : files) {
                auto parsed = parseJson(text);
                if (!parsed) return fail("capability file: " + parsed.error().message);
                PENSLY_TRY_ASSIGN(auto record, parseCapability(*parsed, origin));
                if (record.identifier != wanted) continue;
                out.push_back(std::move(record));
                found = true;
                break;
            }
            if (!found) return fail(fmt::format("unknown capability `{}`", wanted));
        } else {
            PENSLY_TRY_ASSIGN(auto record, parseCapability(entry, origin));
            out.push_back(std::move(record));
        }
        // out.back() is the record just added by either branch. Duplicates are caught whether they
        // came inline or by name.
        if (!seen.insert(out.back().identifier).second)
            return fail(fmt::format("capability `{}` is listed twice", out.back().identifier));
    }
    return out;
}

Result<PermissionCatalogue> PermissionCatalogue::fromManifests(const std::vector<json>& manifests) {
    PermissionCatalogue catalogue;
    for (const auto& m : manifests) {
        if (!m.is_object() || !m.contains("identifier") || !m["identifier"].is_string())
            return fail("a permission manifest needs a text `identifier`");
        std::string id = m["identifier"].get<std::string>();
        const std::string what = fmt::format("permission manifest `{}`", id);
        Manifest manifest;
        // The family is the "plugin" text when present, else the identifier with "core:" stripped,
        // so "core:window" serves the window family.
        if (auto p = m.find("plugin"); p != m.end() && p->is_string()) {
            manifest.family = p->get<std::string>();
        } else {
            manifest.family = id.starts_with("core:") ? id.substr(5) : id;
        }
        PENSLY_TRY_ASSIGN(auto commands, stringList(m, "commands", what));
        manifest.commands.insert(commands.begin(), commands.end());
        if (auto sets = m.find("sets"); sets != m.end() && !sets->is_null()) {
            if (!sets->is_object()) return fail(what + ": `sets` must be an object");
            for (const auto& [name, set] : sets->items()) {
                if (!set.is_object()) return fail(what + ": a set must be an object");
                PENSLY_TRY_ASSIGN(auto members, stringList(set, "permissions", what));
                for (const auto& member : members) {
                    if (auto valid = validatePermissionIdentifier(member); !valid)
                        return fail(what + ": " + valid.error().message);
                }
                manifest.sets[name] = std::move(members);
            }
        }
        // emplace refuses a second manifest with the same identifier, which turns that case into
        // an error.
        if (!catalogue.manifests_.emplace(id, std::move(manifest)).second)
            return fail(fmt::format("permission manifest `{}` is defined twice", id));
    }
    return catalogue;
}

Result<PermissionCatalogue> PermissionCatalogue::embedded() {
    namespace p = embedded::permissions;
    const std::string_view texts[] = {
        p::core_json(),           p::core_app_json(),  p::core_event_json(),
        p::core_image_json(),     p::core_menu_json(), p::core_path_json(),
        p::core_resources_json(), p::core_tray_json(), p::core_webview_json(),
        p::core_window_json(),    p::shell_json(),     p::process_json(),
        p::updater_json(),
    };
    std::vector<json> manifests;
    // Any manifest that fails to parse aborts the whole catalogue.
    for (auto text : texts) {
        auto parsed = parseJson(text);
        if (!parsed) return fail("permission manifest: " + parsed.error().message);
        manifests.push_back(std::move(*parsed));
    }
    return fromManifests(manifests);
}

Result<void> PermissionCatalogue::expandInto(std::string_view identifier, Expansion& out,
                                             std::vector<std::string>& stack) const {
    // stack holds only the sets on the current path. A cycle such as a→b→a is refused, while the
    // same permission reached through two different sets is accepted.
    if (std::find(stack.begin(), stack.end(), identifier) != stack.end())
        return fail(fmt::format("permission set `{}` includes itself", identifier));
    auto [family, name] = splitPermission(identifier);
    auto it = manifests_.find(family);
    if (it == manifests_.end() || name.empty())
        return fail(fmt::format("unknown permission `{}`", identifier));
    const Manifest& manifest = it->second;
    // Sets are looked up before commands, so a set shadows a command permission of the same name.
    if (auto set = manifest.sets.find(std::string(name)); set != manifest.sets.end()) {
        stack.emplace_back(identifier);
        for (const auto& member : set->second) {
            // Members without a family belong to this manifest.
            std::string full =
                member.find(':') == std::string::npos ? std::string(family) + ":" + member : member;
            PENSLY_TRY(expandInto(full, out, stack));
        }
        stack.pop_back();
        return ok();
    }
    // For example, the set member "allow-close" in "core:window" expands to
    // "core:window:allow-close" and matches command "close", which adds "plugin:window|close" to
    // allow. The full name keeps the manifest's own spelling, so "set_title" yields
    // "plugin:window|set_title".
    for (const auto& command : manifest.commands) {
        std::string k = kebab(command);
        std::string full = fmt::format("plugin:{}|{}", manifest.family, command);
        if (name == "allow-" + k) {
            out.allow.insert(full);
            return ok();
        }
        if (name == "deny-" + k) {
            out.deny.insert(full);
            return ok();
        }
    }
    return fail(fmt::format("unknown permission `{}`", identifier));
}

Result<PermissionCatalogue::Expansion>
PermissionCatalogue::expand(std::string_view identifier) const {
    Expansion out;
    // Each top-level permission starts with an empty stack. On error the stack is left as it was,
    // and is discarded with this call.
    std::vector<std::string> stack;
    PENSLY_TRY(expandInto(identifier, out, stack));
    return out;
}

CallerOrigin decideOrigin(const url::Url& caller, const OriginRules& rules) {
    // The caller URL is kept in the result so remote patterns can be matched against it later.
    CallerOrigin out{false, caller};
    if (caller.scheme == kOwnContentScheme && caller.host && *caller.host == kOwnContentHost) {
        out.local = true;
    } else if (!rules.baseUrl.hasOpaquePath && caller.scheme == rules.baseUrl.scheme &&
               caller.host == rules.baseUrl.host &&
               effectivePort(caller) == effectivePort(rules.baseUrl)) {
        out.local = true;
    } else if (std::find(rules.pluginSchemes.begin(), rules.pluginSchemes.end(), caller.scheme) !=
               rules.pluginSchemes.end()) {
        out.local = true;
    }
    return out;
}

bool CommandGrant::admits(const std::string& window, const std::string& webview,
                          const CallerOrigin& origin) const {
    // A grant applies only when its ownContent() agrees with whether the caller is local. A remote
    // grant must also accept the caller's full URL.
    if (ownContent() != origin.local) return false;
    if (remote && !urlpattern::acceptsUrl(*remote, origin.url.href())) return false;
    // Empty windows and webviews lists admit no caller.
    return globMatches(webviews, webview) || globMatches(windows, window);
}

Result<CommandGrantTable>
CommandGrantTable::build(const std::vector<CapabilityRecord>& capabilities,
                         const PermissionCatalogue& catalogue, std::string_view platform) {
    CommandGrantTable table;
    for (const auto& cap : capabilities) {
        // A capability listing platforms is skipped on every other platform.
        if (cap.platforms && std::find(cap.platforms->begin(), cap.platforms->end(), platform) ==
                                 cap.platforms->end())
            continue;
        PermissionCatalogue::Expansion commands;
        for (const auto& permission : cap.permissions) {
            // An unknown permission or a remote pattern that fails to compile fails the whole
            // build, not just its capability.
            auto expanded = catalogue.expand(permission);
            if (!expanded)
                return fail(
                    fmt::format("capability `{}`: {}", cap.identifier, expanded.error().message));
            commands.allow.insert(expanded->allow.begin(), expanded->allow.end());
            commands.deny.insert(expanded->deny.begin(), expanded->deny.end());
        }
        // One grant per context: own content first, then each remote pattern.
        std::vector<CommandGrant> grants;
        if (cap.local) grants.push_back(CommandGrant{std::nullopt, {}, cap.windows, cap.webviews});
        for (const auto& source : cap.remote) {
            auto pattern = urlpattern::compileRemotePattern(source);
            if (!pattern)
                return fail(fmt::format("capability `{}`: remote pattern `{}` does not compile: {}",
                                        cap.identifier, source, pattern.error().message));
            grants.push_back(CommandGrant{std::move(*pattern), source, cap.windows, cap.webviews});
        }
        // Each command gets a copy of all the capability's grants, so it is admitted wherever that
        // capability applies.
        for (const auto& command : commands.allow) {
            auto& list = table.allow_[command];
            list.insert(list.end(), grants.begin(), grants.end());
        }
        for (const auto& command : commands.deny) {
            auto& list = table.deny_[command];
            list.insert(list.end(), grants.begin(), grants.end());
        }
    }
    return table;
}

std::optional<std::vector<const CommandGrant*>>
CommandGrantTable::lookup(std::string_view command, const std::string& window,
                          const std::string& webview, const CallerOrigin& origin) const {
    // A deny holds where its capability's grants would: for the same
    // windows, webviews and origins, and nowhere else.
    if (auto denied = deny_.find(command); denied != deny_.end()) {
        // Any admitting deny refuses the call, even when another capability allows it. For
        // example, an allow for window "main" loses to a deny for window "*" that matches the same
        // caller.
        for (const auto& grant : denied->second)
            if (grant.admits(window, webview, origin)) return std::nullopt;
    }
    auto it = allow_.find(command);
    if (it == allow_.end()) return std::nullopt;
    // The returned pointers refer into allow_ and stay valid only while the table is unchanged.
    std::vector<const CommandGrant*> out;
    for (const auto& grant : it->second)
        if (grant.admits(window, webview, origin)) out.push_back(&grant);
    if (out.empty()) return std::nullopt;
    return out;
}

Result<CommandGrantTable> compileGrantTable(const json& capabilityList, std::string_view origin) {
    // Capabilities are read first, so a bad list fails before any manifest is parsed.
    PENSLY_TRY_ASSIGN(auto capabilities, readCapabilities(capabilityList, origin));
    PENSLY_TRY_ASSIGN(auto catalogue, PermissionCatalogue::embedded());
    return CommandGrantTable::build(capabilities, catalogue);
}

bool requiresGrant(const SplitName& name, const CallerOrigin& origin) {
    // Every family command needs a grant except the channel fetch. Other names need one only from
    // non-local callers, and route then answers them "Command … not found".
    if (name.ofFamily) return !(name.family == kChannelFamily && name.command == "fetch");
    return !origin.local;
}

std::string aclRefusal(std::string_view fullName) {
    return fmt::format("Command {} not allowed by ACL", fullName);
}

} // namespace pensly::bridge
