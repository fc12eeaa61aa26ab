/*
 * Turns the embedded settings JSON into a ShellConfig and the package JSON into PackageFacts, and
 * reports the first problem it finds as a failed Result with a message. The helpers build on each
 * other. optionalMember reads one key and turns a type mismatch into an error that names the key.
 * requiredMember adds an error for a missing key. The two readInto overloads write a value only
 * when it is present, so other fields keep the defaults declared in the header. readWindow applies
 * these helpers to each window entry, and materializeShellConfig walks the top-level sections,
 * stopping at the first failure through PENSLY_TRY.
 */
#include "config/shell_config.h"

#include <embedded/pensly_settings.h>
#include <fmt/format.h>

namespace pensly::config {

namespace {

using nlohmann::json;

// Reads an optional member of the expected JSON type; a present member of
// another type is a settings error.
template <class T> Result<std::optional<T>> optionalMember(const json& object, const char* key) {
    auto it = object.find(key);
    // An absent key and an explicit JSON null are treated alike and both yield an empty optional,
    // so null never overrides a default and counts as missing for requiredMember.
    if (it == object.end() || it->is_null()) return std::optional<T>{};
    try {
        // get<T> throws json::exception on a type mismatch, for example "width": "800" read as
        // double, and the catch turns that into a failure naming the key.
        return std::optional<T>{it->get<T>()};
    } catch (const json::exception& e) {
        return fail(fmt::format("setting `{}`: {}", key, e.what()));
    }
}

// Only an absent or null key is reported as missing; a present value of the wrong type has already
// failed in optionalMember with the conversion message.
template <class T> Result<T> requiredMember(const json& object, const char* key) {
    PENSLY_TRY_ASSIGN(auto value, optionalMember<T>(object, key));
    if (!value) return fail(fmt::format("missing setting `{}`", key));
    return *value;
}

// Leaves target untouched when the key is absent or null, so the declared default survives, for
// example a window width of 800.
template <class T> Result<void> readInto(const json& object, const char* key, T& target) {
    PENSLY_TRY_ASSIGN(auto value, optionalMember<T>(object, key));
    if (value) target = *value;
    return ok();
}

// On failure the message names what was being read and the offending text, for example "baseUrl
// `x`: " followed by the parser's message.
Result<url::Url> parseUrl(const std::string& text, const char* what) {
    auto parsed = url::parse(text);
    if (!parsed) return fail(fmt::format("{} `{}`: {}", what, text, parsed.error().message));
    return parsed;
}

// Chosen over the plain T& template for std::optional fields because it is more specialised; an
// absent key assigns nullopt instead of keeping the previous value.
template <class T>
Result<void> readInto(const json& object, const char* key, std::optional<T>& target) {
    PENSLY_TRY_ASSIGN(auto value, optionalMember<T>(object, key));
    target = value;
    return ok();
}

// Reads one element of the windows array; label is its only required key. nlohmann's find gives
// end() on a non-object, so a window that is not an object fails as a missing label.
Result<MainWindowSettings> readWindow(const json& w) {
    MainWindowSettings s;
    PENSLY_TRY_ASSIGN(auto label, requiredMember<std::string>(w, "label"));
    s.label = label;
    PENSLY_TRY(readInto(w, "create", s.create));
    PENSLY_TRY(readInto(w, "url", s.url));
    PENSLY_TRY(readInto(w, "title", s.title));
    PENSLY_TRY(readInto(w, "width", s.width));
    PENSLY_TRY(readInto(w, "height", s.height));
    // These optional<double> fields are assigned directly, so an absent key leaves them empty;
    // JSON integers convert to double.
    for (auto [key, field] : {std::pair{"minWidth", &s.minWidth},
                              {"minHeight", &s.minHeight},
                              {"maxWidth", &s.maxWidth},
                              {"maxHeight", &s.maxHeight},
                              {"x", &s.x},
                              {"y", &s.y}}) {
        PENSLY_TRY_ASSIGN(auto value, optionalMember<double>(w, key));
        *field = value;
    }
    // The flags go through readInto, so an absent flag keeps its MainWindowSettings default, while
    // a non-boolean value such as "visible": 1 fails the whole window.
    for (auto [key, field] : {std::pair{"center", &s.center},
                              {"resizable", &s.resizable},
                              {"maximizable", &s.maximizable},
                              {"minimizable", &s.minimizable},
                              {"closable", &s.closable},
                              {"fullscreen", &s.fullscreen},
                              {"focus", &s.focus},
                              {"maximized", &s.maximized},
                              {"visible", &s.visible},
                              {"decorations", &s.decorations},
                              {"alwaysOnTop", &s.alwaysOnTop},
                              {"dragDropEnabled", &s.dragDropEnabled},
                              {"zoomHotkeysEnabled", &s.zoomHotkeysEnabled},
                              {"incognito", &s.incognito},
                              {"devtools", &s.devtools}}) {
        PENSLY_TRY(readInto(w, key, *field));
    }
    PENSLY_TRY_ASSIGN(auto ua, optionalMember<std::string>(w, "userAgent"));
    s.userAgent = ua;
    // An absolute window URL must parse; application paths are resolved later.
    if (s.url.find("://") != std::string::npos) PENSLY_TRY(parseUrl(s.url, "window url"));
    return s;
}

} // namespace

// Without a configured baseUrl, the result is the parse of the fixed own-content URL, dereferenced
// without checking the parse result.
url::Url ShellConfig::applicationBaseUrl() const {
    if (baseUrl) return *baseUrl;
    return *url::parse(ownContentUrl);
}

std::string_view embeddedShellSettings() {
    return embedded::settings::shell_json();
}
std::string_view embeddedPackageSettings() {
    return embedded::settings::package_json();
}

Result<ShellConfig> materializeShellConfig(std::string_view text) {
    json root;
    try {
        root = json::parse(text);
    } catch (const json::exception& e) {
        return fail(fmt::format("settings are not valid JSON: {}", e.what()));
    }
    // A valid JSON document that is an array, string or number is rejected here, before any key is
    // read.
    if (!root.is_object()) return fail("settings must be a JSON object");

    ShellConfig c;
    // Order: names, window settings, capabilities, URLs, icons, versions, plugins.
    PENSLY_TRY(readInto(root, "productName", c.productName));
    PENSLY_TRY(readInto(root, "version", c.version));
    // identifier is the only required top-level key; when it is absent nothing after this point is
    // read.
    PENSLY_TRY_ASSIGN(auto identifier, requiredMember<std::string>(root, "identifier"));
    c.identifier = identifier;

    // A missing windows key leaves the list empty; the first invalid window aborts the whole
    // configuration, dropping the windows already read.
    if (auto it = root.find("windows"); it != root.end()) {
        if (!it->is_array()) return fail("setting `windows` must be an array");
        for (const auto& w : *it) {
            PENSLY_TRY_ASSIGN(auto window, readWindow(w));
            c.windows.push_back(std::move(window));
        }
    }

    // Unlike windows, a security value that is not an object is silently ignored and the defaults
    // remain; bundle below behaves the same way.
    if (auto it = root.find("security"); it != root.end() && it->is_object()) {
        PENSLY_TRY(readInto(*it, "freezeObjectPrototype", c.security.freezeObjectPrototype));
        PENSLY_TRY(readInto(*it, "pattern", c.security.pattern));
        if (auto caps = it->find("capabilities"); caps != it->end()) {
            if (!caps->is_array()) return fail("setting `capabilities` must be an array");
            // The array is stored as raw JSON; its elements, text or objects, are not checked
            // here.
            c.security.capabilities = *caps;
        }
    }

    // When present, each URL must parse, and the key serves as the message label, for example
    // "developmentUrl `localhost:5173`: ".
    for (auto [key, field] :
         {std::pair{"developmentUrl", &c.developmentUrl}, {"baseUrl", &c.baseUrl}}) {
        PENSLY_TRY_ASSIGN(auto address, optionalMember<std::string>(root, key));
        if (address) {
            PENSLY_TRY_ASSIGN(auto parsed, parseUrl(*address, key));
            *field = std::move(parsed);
        }
    }

    if (auto it = root.find("bundle"); it != root.end() && it->is_object()) {
        PENSLY_TRY(readInto(*it, "icons", c.bundle.icons));
        PENSLY_TRY(readInto(*it, "macMinimumSystemVersion", c.bundle.macMinimumSystemVersion));
        PENSLY_TRY(readInto(*it, "iosMinimumSystemVersion", c.bundle.iosMinimumSystemVersion));
    }
    PENSLY_TRY(readInto(root, "globalPageApi", c.globalPageApi));
    PENSLY_TRY(readInto(root, "privateWindowApi", c.privateWindowApi));
    // "plugins": null counts as absent and keeps the empty-object default; any other non-object
    // value is an error.
    if (auto it = root.find("plugins"); it != root.end() && !it->is_null()) {
        if (!it->is_object()) return fail("setting `plugins` must be an object");
        c.plugins = *it;
    }
    return c;
}

// All five keys are required strings. A root that is not an object is not checked separately: find
// gives end() on it, so it fails as a missing "name".
Result<PackageFacts> materializePackageFacts(std::string_view text) {
    json root;
    try {
        root = json::parse(text);
    } catch (const json::exception& e) {
        return fail(fmt::format("package facts are not valid JSON: {}", e.what()));
    }
    PackageFacts facts;
    for (auto [key, field] : {std::pair{"name", &facts.name},
                              {"version", &facts.version},
                              {"authors", &facts.authors},
                              {"description", &facts.description},
                              {"packageName", &facts.packageName}}) {
        PENSLY_TRY_ASSIGN(auto value, requiredMember<std::string>(root, key));
        *field = value;
    }
    return facts;
}

} // namespace pensly::config
