/*
 * Tests the grant layer end to end: capability lists compile into a table of allowed and denied
 * commands, a caller URL is classed as the product's own content or remote, and a lookup by
 * command, window, webview and that origin admits or refuses the call. The helpers build the
 * product's table from the named "main-capability" plus an inline updater capability, and origin
 * rules from a base URL, so most tests chain compileGrantTable, decideOrigin and lookup. The
 * remaining tests cover permission-set expansion, identifier validation, which commands need a
 * grant at all, and how command names split.
 */
#include "bridge/grants.h"

#include <gtest/gtest.h>

#include <set>

namespace pensly::bridge {
namespace {

using nlohmann::json;

// Being local with no remote URLs, this capability gives each updater command a single own-content
// grant, which GrantsPerCommandInContextOrder expects.
const json kUpdaterCapability = {
    {"identifier", "updater-capability"},
    {"description", "inline"},
    {"local", true},
    {"windows", {"main"}},
    {"permissions", {"updater:default"}},
};

// Mixes a capability given by name, which compileGrantTable resolves and refuses when unknown,
// with an inline capability object.
json productCapabilities() {
    return json::array({"main-capability", kUpdaterCapability});
}

// A compile failure is recorded with EXPECT rather than aborting, and the empty table returned
// then fails the callers' own checks instead of being dereferenced.
CommandGrantTable productTable(std::string_view origin = "https://pensly.app") {
    auto table = compileGrantTable(productCapabilities(), origin);
    EXPECT_TRUE(table) << table.error().message;
    return table ? std::move(*table) : CommandGrantTable{};
}

// A parse failure is likewise recorded and replaced by a default Url, so a bad case fails its own
// expectation without stopping the loop.
url::Url parseUrl(std::string_view text) {
    auto u = url::parse(text);
    EXPECT_TRUE(u) << text;
    return u ? *u : url::Url{};
}

// The second member lists extra schemes that count as own content; the product has none, while
// PluginSchemesAndDefaultPorts fills it.
OriginRules productRules(std::string_view base = "https://pensly.app/") {
    return {parseUrl(base), {}};
}

// The commands the main window may call, family by family.
std::set<std::string> expectedCommands() {
    // Family sizes are app 8, event 4, image 5, menu 22, path 8, process 1, resources 1, shell 1,
    // tray 12, updater 4, webview 4 and window 31, which sum to the 101 checked below.
    const std::vector<std::pair<std::string, std::vector<std::string>>> families = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "webkit_version", "version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"process", {"exit"}},
        {"resources", {"close"}},
        {"shell", {"open"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name",
          "available_monitors",
          "close",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "maximize",
          "minimize",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "scene_identifier",
          "theme",
          "title"}},
    };
    // Each name takes the "plugin:<family>|<command>" shape that splitCommandName reads.
    std::set<std::string> out;
    for (const auto& [plugin, commands] : families)
        for (const auto& c : commands)
            out.insert("plugin:" + plugin + "|" + c);
    return out;
}

// Checks both the exact set and its size, so a missing or extra command fails even if the expected
// list were edited by mistake.
TEST(GrantTable, OpensExactlyTheProductsCommands) {
    auto table = productTable();
    std::set<std::string> actual;
    for (const auto& [command, grants] : table.allowed())
        actual.insert(command);
    EXPECT_EQ(actual, expectedCommands());
    EXPECT_EQ(actual.size(), 101u);
    // The product lists no deny permissions, so nothing may land in the deny map.
    EXPECT_TRUE(table.denied().empty());
}

// Within one command, grants come in a fixed order: the own-content grant first, then the remote
// one.
TEST(GrantTable, GrantsPerCommandInContextOrder) {
    auto table = productTable();
    for (const auto& [command, grants] : table.allowed()) {
        SCOPED_TRACE(command);
        for (const auto& g : grants) {
            // Every product grant is scoped to the "main" window only, with no webview list
            // widening it.
            EXPECT_EQ(g.windows, std::vector<std::string>{"main"});
            EXPECT_TRUE(g.webviews.empty());
        }
        // Updater commands come only from the local inline capability, so they have no remote
        // grant; every other command has two.
        if (command.starts_with("plugin:updater|")) {
            ASSERT_EQ(grants.size(), 1u);
            EXPECT_TRUE(grants[0].ownContent());
        } else {
            // The development server is the development shell's own
            // origin, never a remote pattern of the product.
            ASSERT_EQ(grants.size(), 2u);
            EXPECT_TRUE(grants[0].ownContent());
            EXPECT_EQ(grants[1].remoteSource, "https://pensly.app/*");
        }
    }
}

TEST(GrantTable, OriginIsABuildSetting) {
    auto table = productTable("http://127.0.0.1:8123");
    const auto& grants = table.allowed().at("plugin:app|version");
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[1].remoteSource, "http://127.0.0.1:8123/*");
}

TEST(Origin, OwnContentOrRemote) {
    struct Case {
        std::string url;
        bool local;
    };
    const std::vector<Case> cases = {
        {"https://pensly.app/notes", true},     {"https://pensly.app", true},
        {"https://pensly.app:443/x?q#f", true}, {"https://PENSLY.app/", true},
        {"https://user:pw@pensly.app/", true},  {"pensly://localhost/index.html", true},
        {"pensly://localhost", true},           {"pensly://other/", false},
        {"http://pensly.app/notes", false},     {"https://pensly.app:8443/notes", false},
        {"https://www.pensly.app/", false},     {"http://localhost:3001/notes", false},
        {"https://evil.example/", false},       {"ipc://localhost/", false},
    };
    for (const auto& c : cases) {
        auto origin = decideOrigin(parseUrl(c.url), productRules());
        EXPECT_EQ(origin.local, c.local) << c.url;
    }
}

// A listed plugin scheme is own content whatever its host. Ports compare after defaults are filled
// in, so 8080 differs from a missing port, while an explicit :80 equals none.
TEST(Origin, PluginSchemesAndDefaultPorts) {
    OriginRules rules{parseUrl("http://127.0.0.1:8080/"), {"notes-asset"}};
    EXPECT_TRUE(decideOrigin(parseUrl("http://127.0.0.1:8080/x"), rules).local);
    EXPECT_FALSE(decideOrigin(parseUrl("http://127.0.0.1/x"), rules).local);
    EXPECT_TRUE(decideOrigin(parseUrl("notes-asset://anything/x"), rules).local);
    OriginRules explicitDefault{parseUrl("http://example.com:80/"), {}};
    EXPECT_TRUE(decideOrigin(parseUrl("http://example.com/"), explicitDefault).local);
}

TEST(GrantLookup, AdmitsByOriginWindowAndCommand) {
    auto table = productTable();
    auto rules = productRules();
    struct Case {
        std::string command, url, window, webview;
        bool admitted;
        std::size_t grants = 1;
    };
    // The localhost:3001 rows are refused for every command, since that server matches neither own
    // content nor the remote pattern. The "main"/"other" row is admitted because the grant names
    // windows only, while "other"/"main" is refused since a webview named "main" does not stand in
    // for the window. Commands outside the expected set, such as restart or destroy, are refused.
    const std::vector<Case> cases = {
        {"plugin:updater|check", "https://pensly.app/notes", "main", "main", true},
        {"plugin:updater|check", "http://localhost:3001/notes", "main", "main", false},
        {"plugin:app|version", "http://localhost:3001/notes", "main", "main", false},
        {"plugin:app|version", "http://localhost:3001/", "main", "main", false},
        {"plugin:process|exit", "http://localhost:3001/notes", "main", "main", false},
        {"plugin:window|close", "http://localhost:3001/notes", "main", "main", false},
        {"plugin:app|version", "http://localhost:3002/notes", "main", "main", false},
        {"plugin:app|version", "http://pensly.app/notes", "main", "main", false},
        {"plugin:app|version", "https://pensly.app:444/notes", "main", "main", false},
        {"plugin:app|version", "https://pensly.app/notes", "main", "main", true},
        {"plugin:event|listen", "https://evil.example/notes", "main", "main", false},
        {"plugin:event|listen", "https://pensly.app/notes", "other", "other", false},
        {"plugin:event|listen", "https://pensly.app/notes", "other", "main", false},
        {"plugin:event|listen", "https://pensly.app/notes", "main", "other", true},
        {"plugin:process|restart", "https://pensly.app/notes", "main", "main", false},
        {"plugin:process|exit", "https://pensly.app/notes", "main", "main", true},
        {"plugin:window|close", "https://pensly.app/notes", "main", "main", true},
        {"plugin:window|destroy", "https://pensly.app/notes", "main", "main", false},
        {"plugin:window|start_dragging", "https://pensly.app/notes", "main", "main", false},
        {"plugin:webview|set_webview_zoom", "https://pensly.app/notes", "main", "main", false},
        {"plugin:shell|execute", "https://pensly.app/notes", "main", "main", false},
        {"plugin:shell|open", "http://localhost:3001/x", "main", "main", false},
        {"plugin:tray|new", "https://pensly.app/notes", "main", "main", true},
        {"plugin:nosuch|x", "https://pensly.app/notes", "main", "main", false},
        {"plugin:app|version|extra", "https://pensly.app/notes", "main", "main", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " from " + c.url + " in " + c.window + "/" + c.webview);
        auto origin = decideOrigin(parseUrl(c.url), rules);
        auto grants = table.lookup(c.command, c.window, c.webview, origin);
        EXPECT_EQ(grants.has_value(), c.admitted);
        if (grants) {
            ASSERT_EQ(grants->size(), c.grants);
            EXPECT_EQ((*grants)[0]->ownContent(), origin.local);
        }
    }
}

// A caller is admitted if either its window label matches a window glob or its webview label
// matches a webview glob.
TEST(GrantLookup, LabelsAreGlobs) {
    CapabilityRecord cap;
    cap.identifier = "globs";
    cap.local = true;
    cap.windows = {"editor-*"};
    cap.webviews = {"pane-[0-9]"};
    cap.permissions = {"core:app:allow-version"};
    auto catalogue = PermissionCatalogue::embedded();
    ASSERT_TRUE(catalogue);
    auto table = CommandGrantTable::build({cap}, *catalogue);
    ASSERT_TRUE(table);
    CallerOrigin own{true, parseUrl("pensly://localhost/")};
    EXPECT_TRUE(table->lookup("plugin:app|version", "editor-1", "x", own));
    EXPECT_TRUE(table->lookup("plugin:app|version", "x", "pane-3", own));
    // Matching is case-sensitive, "[0-9]" matches exactly one character, so "pane-10" fails, and
    // "editor-*" needs the dash, so "editor" fails.
    EXPECT_FALSE(table->lookup("plugin:app|version", "Editor-1", "pane-x", own));
    EXPECT_FALSE(table->lookup("plugin:app|version", "editor", "pane-10", own));
}

// Fields in order: identifier, description, local flag, windows, webviews, remote URLs,
// permissions, platforms. A deny in one capability overrides an allow of the same command from
// another, and leaves the other app commands allowed.
TEST(GrantTable, DenyMapRefuses) {
    CapabilityRecord allow{"a", "", true, {"main"}, {}, {}, {"core:app:default"}, std::nullopt};
    CapabilityRecord deny{"d", "", true, {"main"}, {}, {}, {"core:app:deny-version"}, std::nullopt};
    auto catalogue = PermissionCatalogue::embedded();
    ASSERT_TRUE(catalogue);
    auto table = CommandGrantTable::build({allow, deny}, *catalogue);
    ASSERT_TRUE(table);
    CallerOrigin own{true, parseUrl("pensly://localhost/")};
    EXPECT_FALSE(table->lookup("plugin:app|version", "main", "main", own));
    EXPECT_TRUE(table->lookup("plugin:app|name", "main", "main", own));
}

// A deny reaches exactly the callers its capability's grants would reach.
TEST(GrantTable, DenyIsScopedLikeItsCapability) {
    // The allow reaches every window from both own content and remote.example; each deny is
    // narrowed one way: d1 to the "settings" window, d2 to remote callers only, since its local
    // flag is false, and d3 to the "side" webview.
    CapabilityRecord allow{
        "a", "", true, {"*"}, {}, {"https://remote.example/*"}, {"core:app:default"}, std::nullopt};
    CapabilityRecord otherWindow{
        "d1", "", true, {"settings"}, {}, {}, {"core:app:deny-version"}, std::nullopt};
    CapabilityRecord remoteOnly{
        "d2",        "", false, {"*"}, {}, {"https://remote.example/*"}, {"core:app:deny-name"},
        std::nullopt};
    CapabilityRecord byWebview{
        "d3", "", true, {}, {"side"}, {}, {"core:app:deny-identifier"}, std::nullopt};
    auto catalogue = PermissionCatalogue::embedded();
    ASSERT_TRUE(catalogue);
    auto table = CommandGrantTable::build({allow, otherWindow, remoteOnly, byWebview}, *catalogue);
    ASSERT_TRUE(table);
    CallerOrigin own{true, parseUrl("pensly://localhost/")};
    CallerOrigin remote{false, parseUrl("https://remote.example/page")};
    struct Case {
        const char* command;
        const char* window;
        const char* webview;
        // A reference member, so each case points at own or remote rather than copying it.
        const CallerOrigin& origin;
        bool admitted;
    } cases[] = {
        {"plugin:app|version", "main", "main", own, true},
        {"plugin:app|version", "settings", "main", own, false},
        {"plugin:app|version", "main", "main", remote, true},
        {"plugin:app|name", "main", "main", own, true},
        {"plugin:app|name", "main", "main", remote, false},
        {"plugin:app|identifier", "main", "main", own, true},
        {"plugin:app|identifier", "main", "side", own, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(table->lookup(c.command, c.window, c.webview, c.origin).has_value(), c.admitted)
            << c.command << " in " << c.window << "/" << c.webview << " from "
            << c.origin.url.href();
}

// The last field limits the capability to the listed platforms; build's third argument names the
// target, so "linux" yields no commands and "macos" the 8 of core:app:default.
TEST(GrantTable, PlatformLimitedCapabilities) {
    CapabilityRecord mac{
        "m", "", true, {"main"}, {}, {}, {"core:app:default"}, std::vector<std::string>{"macos"}};
    auto catalogue = PermissionCatalogue::embedded();
    ASSERT_TRUE(catalogue);
    EXPECT_TRUE(CommandGrantTable::build({mac}, *catalogue, "linux")->allowed().empty());
    EXPECT_EQ(CommandGrantTable::build({mac}, *catalogue, "macos")->allowed().size(), 8u);
}

// core:default's 92 is the sum of the core family defaults: 8+4+5+22+8+1+12+4+28. The product's
// 101 is those plus updater 4, shell open, process exit, and window close, minimize and maximize.
TEST(Permissions, SetsExpandToTheirCommands) {
    auto catalogue = PermissionCatalogue::embedded();
    ASSERT_TRUE(catalogue) << catalogue.error().message;
    struct Case {
        std::string id;
        std::size_t allowed;
    };
    const std::vector<Case> cases = {
        {"core:default", 92},          {"core:app:default", 8},        {"core:event:default", 4},
        {"core:image:default", 5},     {"core:menu:default", 22},      {"core:path:default", 8},
        {"core:resources:default", 1}, {"core:tray:default", 12},      {"core:webview:default", 4},
        {"core:window:default", 28},   {"updater:default", 4},         {"shell:default", 1},
        {"process:default", 2},        {"core:window:allow-close", 1}, {"process:allow-exit", 1},
    };
    for (const auto& c : cases) {
        auto expansion = catalogue->expand(c.id);
        ASSERT_TRUE(expansion) << c.id << ": " << expansion.error().message;
        EXPECT_EQ(expansion->allow.size(), c.allowed) << c.id;
    }
    // process:default holds restart as well as exit, while the product's expected set holds only
    // exit, so the product grants exit on its own.
    auto process = catalogue->expand("process:default");
    EXPECT_EQ(process->allow,
              (std::set<std::string>{"plugin:process|exit", "plugin:process|restart"}));
    auto window = catalogue->expand("core:window:default");
    EXPECT_FALSE(window->allow.contains("plugin:window|close"));
    EXPECT_FALSE(window->allow.contains("plugin:window|minimize"));
    EXPECT_FALSE(window->allow.contains("plugin:window|maximize"));
    // This deny identifier is unknown to the catalogue, so expansion fails, unlike deny-destroy
    // below, which expands into a deny set.
    auto deny = catalogue->expand("core:window:deny-set-webview-zoom");
    EXPECT_FALSE(deny);
    auto denyDestroy = catalogue->expand("core:window:deny-destroy");
    ASSERT_TRUE(denyDestroy);
    EXPECT_EQ(denyDestroy->deny, std::set<std::string>{"plugin:window|destroy"});
    EXPECT_EQ(catalogue->expand("core:window:allow-fly").error().message,
              "unknown permission `core:window:allow-fly`");
    EXPECT_EQ(catalogue->expand("nosuch:default").error().message,
              "unknown permission `nosuch:default`");
}

// Set "one" includes "two", which includes "one". fromManifests accepts the manifest; the cycle is
// only reported when a set is expanded, with the manifest identifier as the prefix, as in
// "loop:one".
TEST(Permissions, SelfIncludingSetsAreRefused) {
    json manifest = {
        {"identifier", "loop"},
        {"commands", {"a"}},
        {"sets",
         {{"one", {{"permissions", {"two"}}}}, {"two", {{"permissions", {"allow-a", "one"}}}}}}};
    auto catalogue = PermissionCatalogue::fromManifests({manifest});
    ASSERT_TRUE(catalogue);
    auto expansion = catalogue->expand("loop:one");
    ASSERT_FALSE(expansion);
    EXPECT_EQ(expansion.error().message, "permission set `loop:one` includes itself");
}

// From the cases: parts are separated by colons, start with a letter, may hold letters, digits and
// inner hyphens, but no underscores or spaces, and may not end with a hyphen or be empty. A
// "pensly-plugin-" prefix is refused, three parts are refused under "shell" yet accepted under
// "core", and a very long part is refused.
TEST(Permissions, IdentifierRules) {
    struct Case {
        std::string id;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"core:path:default", true},
        {"core:window:allow-close", true},
        {"shell:allow-open", true},
        {"updater:default", true},
        {"core:default", true},
        {"Shell2:allow-open", true},
        {"", false},
        {"pensly-plugin-shell:allow-open", false},
        {"shell:allow_open", false},
        {"shell:allow open", false},
        {"shell:-allow", false},
        {"shell-:allow", false},
        {"shell:allow:open", false},
        {"shell:allow-", false},
        {"shell:", false},
        {"1shell:allow", false},
        {"-shell", false},
        {"core:a:b:c", true},
        {"shell:" + std::string(200, 'a'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validatePermissionIdentifier(c.id).has_value(), c.valid) << c.id;
}

// Each message is prefixed with the capability identifier when the fault lies inside one; a name
// listed twice or unknown is reported on its own.
TEST(Capabilities, ConfigurationMistakesStopCompilation) {
    struct Case {
        json list;
        std::string message;
    };
    json badPermission = kUpdaterCapability;
    badPermission["permissions"] = {"pensly-plugin-updater:default"};
    json badPattern = kUpdaterCapability;
    badPattern["remote"] = {{"urls", {"no scheme here"}}};
    json unknownPermission = kUpdaterCapability;
    unknownPermission["permissions"] = {"updater:allow-everything"};
    const std::vector<Case> cases = {
        {json::array({"no-such-capability"}), "unknown capability `no-such-capability`"},
        {json::array({badPermission}),
         "capability `updater-capability`: permission identifier "
         "`pensly-plugin-updater:default` must not begin with `pensly-plugin-`: "
         "name the plugin, not its package"},
        {json::array({"main-capability", "main-capability"}),
         "capability `main-capability` is listed twice"},
        {json::array({unknownPermission}),
         "capability `updater-capability`: unknown permission `updater:allow-everything`"},
    };
    for (const auto& c : cases) {
        auto table = compileGrantTable(c.list, "https://pensly.app");
        ASSERT_FALSE(table) << c.list.dump();
        EXPECT_EQ(table.error().message, c.message);
    }
    // Only the prefix is checked here, since the rest of the message comes from the pattern
    // compiler.
    auto pattern = compileGrantTable(json::array({badPattern}), "https://pensly.app");
    ASSERT_FALSE(pattern);
    EXPECT_TRUE(pattern.error().message.starts_with(
        "capability `updater-capability`: remote pattern `no scheme "
        "here` does not compile"))
        << pattern.error().message;
}

// The channel's fetch command is never checked; any other channel command and any plugin command,
// known or not, is checked; a name without the "plugin:" prefix is checked only for remote
// callers. The refusal text uses the full command name.
TEST(CheckRule, WhoIsChecked) {
    CallerOrigin own{true, {}};
    CallerOrigin remote{false, {}};
    struct Case {
        std::string name;
        bool ownChecked, remoteChecked;
    };
    const std::vector<Case> cases = {
        {"plugin:__pensly-channel__|fetch", false, false},
        {"plugin:__pensly-channel__|other", true, true},
        {"plugin:app|version", true, true},
        {"plugin:nosuch|x", true, true},
        {"foo", false, true},
    };
    for (const auto& c : cases) {
        auto split = splitCommandName(c.name);
        EXPECT_EQ(requiresGrant(split, own), c.ownChecked) << c.name;
        EXPECT_EQ(requiresGrant(split, remote), c.remoteChecked) << c.name;
    }
    EXPECT_EQ(aclRefusal("plugin:nosuch|x"), "Command plugin:nosuch|x not allowed by ACL");
}

// The "plugin:" prefix is case-sensitive. The family runs up to the first "|", and the command up
// to the next one, empty when there is no "|". A name without the prefix keeps its whole text as
// the command.
TEST(CommandName, Splits) {
    struct Case {
        std::string name;
        bool ofFamily;
        std::string family, command;
    };
    const std::vector<Case> cases = {
        {"plugin:event|listen", true, "event", "listen"},
        {"plugin:event", true, "event", ""},
        {"plugin:a|b|c", true, "a", "b"},
        {"plugin:|x", true, "", "x"},
        {"foo", false, "", "foo"},
        {"Plugin:a|b", false, "", "Plugin:a|b"},
    };
    for (const auto& c : cases) {
        auto s = splitCommandName(c.name);
        EXPECT_EQ(s.ofFamily, c.ofFamily) << c.name;
        EXPECT_EQ(s.family, c.family) << c.name;
        EXPECT_EQ(s.command, c.command) << c.name;
    }
}

} // namespace
} // namespace pensly::bridge
