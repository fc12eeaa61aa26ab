// WHATWG URL Pattern Standard: compiling the components of a pattern and
// matching URLs against them. The algorithms that build a component live in
// the files listed in base/urlpattern_internal.h.
#include "base/urlpattern.h"

#include "base/url.h"
#include "base/urlpattern_internal.h"

#include <array>

namespace pensly::urlpattern {

using namespace detail;

namespace detail {

// "compile a component"
Result<Component> compileComponent(std::string_view input, EncodingCallback encode,
                                   const CompileOptions& options) {
    // Parses the pattern into parts, then builds from those parts both the ECMAScript expression
    // and its list of group names. The expression is then rewritten for PCRE2. Any failure returns
    // early as an error.
    PENSLY_TRY_ASSIGN(auto parts, parsePatternString(input, options, encode));
    auto [regexp, names] = generateRegularExpression(parts, options);
    PENSLY_TRY_ASSIGN(auto translated, detail::translateRegExp(regexp, options.ignoreCase));
    // match() pairs the g-th captured value with the g-th name, so it relies on the two counts
    // being equal. If they differed, values would be reported under the wrong names, which is why
    // creation fails here instead.
    if (translated.unnamedGroups.size() != names.size())
        return fail("invalid pattern: unexpected capture groups");
    Component component;
    // The `wrappers` count tells the compiled expression how many callouts must refuse an empty
    // iteration of their "w<n>" group.
    PENSLY_TRY_ASSIGN(component.regexp,
                      RegExp::compile(translated.pcre2, options.ignoreCase,
                                      translated.unnamedGroups, translated.wrappers));
    // This regenerated string is what the UrlPattern getters return, so it can differ from the
    // input text.
    component.patternString = generatePatternString(parts, options);
    component.regularExpression = std::move(regexp);
    component.groupNames = std::move(names);
    for (const Part& p : parts)
        if (p.type == PartType::Regexp) component.hasRegExpGroups = true;
    return component;
}

// Runs the compiled protocol expression against each of the six special schemes and returns true
// on the first match. An engine error on a scheme counts as no match. create() calls this to
// choose how the pathname is compiled.
bool protocolComponentMatchesSpecialScheme(const Component& protocol) {
    for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
        auto r = protocol.regexp.match(scheme);
        if (r && *r) return true;
    }
    return false;
}

} // namespace detail

// --- UrlPattern --------------------------------------------------------------

struct UrlPattern::Impl {
    Component protocol, username, password, hostname, port, pathname, search, hash;
};

// A linear search in pattern order that returns the first group with that name. The pointer aims
// into `groups` and is valid only while this result is alive and `groups` is not changed.
const std::optional<std::string>* ComponentResult::group(std::string_view name) const {
    for (const auto& [n, v] : groups)
        if (n == name) return &v;
    return nullptr;
}

Result<UrlPattern> UrlPattern::create(std::string_view constructorString,
                                      std::optional<std::string_view> baseUrl, Options options) {
    PENSLY_TRY_ASSIGN(auto init, parseConstructorString(constructorString));
    if (!baseUrl && !init.protocol) return fail("a relative URL pattern needs a base URL");
    if (baseUrl) init.baseURL = std::string(*baseUrl);
    return create(init, options);
}

Result<UrlPattern> UrlPattern::create(const Init& init, Options options) {
    // Every component that is still absent after processing becomes "*", so it matches any value.
    PENSLY_TRY_ASSIGN(auto processed, processInit(init, InitType::Pattern, Init{}));
    Init& p = processed;
    for (auto* slot : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname,
                       &p.search, &p.hash})
        if (!*slot) *slot = "*";
    // Example: protocol "https" with port "443" gives a default port of 443, so the port becomes
    // "". A parsed URL that omits its default port also yields "" at match time, so the two agree.
    // A port written as "0443" is left unchanged.
    if (isSpecialScheme(*p.protocol)) {
        auto defaultPort = url::defaultPort(*p.protocol);
        if (defaultPort && *p.port == std::to_string(*defaultPort)) p.port = "";
    }
    auto impl = std::make_shared<Impl>();
    // A failure in any component ends create() with that error, and the partly filled Impl is
    // discarded.
    auto compileInto = [](Component& into, const std::string& input, EncodingCallback encode,
                          const CompileOptions& o) -> Result<void> {
        PENSLY_TRY_ASSIGN(auto c, compileComponent(input, encode, o));
        into = std::move(c);
        return ok();
    };
    PENSLY_TRY(compileInto(impl->protocol, *p.protocol, canonicalizeProtocol, kDefaultOptions));
    PENSLY_TRY(compileInto(impl->username, *p.username, canonicalizeUsername, kDefaultOptions));
    PENSLY_TRY(compileInto(impl->password, *p.password, canonicalizePassword, kDefaultOptions));
    // The hostname canonicalizer is chosen by whether the hostname pattern looks like IPv6.
    PENSLY_TRY(compileInto(impl->hostname, *p.hostname,
                           hostnamePatternIsIpv6(*p.hostname) ? canonicalizeIpv6Hostname
                                                              : canonicalizeHostname,
                           kHostnameOptions));
    PENSLY_TRY(compileInto(impl->port, *p.port, canonicalizePort, kDefaultOptions));
    // `ignoreCase` affects only pathname, search and hash. The first five components always use
    // the default options.
    CompileOptions compileOptions = kDefaultOptions;
    compileOptions.ignoreCase = options.ignoreCase;
    // This step must follow compiling the protocol, because it tests the compiled protocol
    // expression. If the protocol can match a special scheme, the pathname uses the pathname
    // options; otherwise it is compiled as an opaque path.
    if (protocolComponentMatchesSpecialScheme(impl->protocol)) {
        CompileOptions pathOptions = kPathnameOptions;
        pathOptions.ignoreCase = options.ignoreCase;
        PENSLY_TRY(compileInto(impl->pathname, *p.pathname, canonicalizePathname, pathOptions));
    } else {
        PENSLY_TRY(
            compileInto(impl->pathname, *p.pathname, canonicalizeOpaquePathname, compileOptions));
    }
    PENSLY_TRY(compileInto(impl->search, *p.search, canonicalizeSearch, compileOptions));
    PENSLY_TRY(compileInto(impl->hash, *p.hash, canonicalizeHash, compileOptions));
    return UrlPattern(std::move(impl));
}

const std::string& UrlPattern::protocol() const {
    return impl_->protocol.patternString;
}
const std::string& UrlPattern::username() const {
    return impl_->username.patternString;
}
const std::string& UrlPattern::password() const {
    return impl_->password.patternString;
}
const std::string& UrlPattern::hostname() const {
    return impl_->hostname.patternString;
}
const std::string& UrlPattern::port() const {
    return impl_->port.patternString;
}
const std::string& UrlPattern::pathname() const {
    return impl_->pathname.patternString;
}
const std::string& UrlPattern::search() const {
    return impl_->search.patternString;
}
const std::string& UrlPattern::hash() const {
    return impl_->hash.patternString;
}

// True if any of the eight components has a part of type Regexp.
bool UrlPattern::hasRegExpGroups() const {
    const Impl& i = *impl_;
    for (const Component* c : {&i.protocol, &i.username, &i.password, &i.hostname, &i.port,
                               &i.pathname, &i.search, &i.hash})
        if (c->hasRegExpGroups) return true;
    return false;
}

Result<std::optional<MatchResult>>
UrlPattern::match(const Input& input, std::optional<std::string_view> baseUrl) const {
    // The eight component values to match, in the order of `Impl`.
    std::array<std::string, 8> values;
    MatchResult result;
    // `inputs` starts with the input itself; a base URL string is added after it only for a string
    // input.
    result.inputs.push_back(input);
    if (const Init* init = std::get_if<Init>(&input)) {
        // This case is an error, while a dictionary that fails processing below only means no
        // match.
        if (baseUrl) return fail("a base URL cannot be given with a URLPatternInit input");
        // All components default to "". processInit in URL mode fills them, and if it fails the
        // result is no match.
        Init defaults{"", "", "", "", "", "", "", "", std::nullopt};
        auto applied = processInit(*init, InitType::Url, defaults);
        if (!applied) return std::optional<MatchResult>{};
        values = {*applied->protocol, *applied->username, *applied->password, *applied->hostname,
                  *applied->port,     *applied->pathname, *applied->search,   *applied->hash};
    } else {
        const std::string& text = std::get<std::string>(input);
        std::optional<url::Url> base;
        if (baseUrl) {
            auto parsed = url::parse(*baseUrl);
            // A base URL that does not parse gives no match, not an error.
            if (!parsed) return std::optional<MatchResult>{};
            base = std::move(*parsed);
            result.inputs.emplace_back(std::string(*baseUrl));
        }
        auto parsed = url::parse(text, base ? &*base : nullptr);
        if (!parsed) return std::optional<MatchResult>{};
        const url::Url& u = *parsed;
        // Absent host, query and fragment become "". An absent port also becomes "", which pairs
        // with the default-port removal in create().
        values = {u.scheme,
                  u.username,
                  u.password,
                  u.host.value_or(""),
                  u.port ? std::to_string(*u.port) : std::string(),
                  u.pathname(),
                  u.query.value_or(""),
                  u.fragment.value_or("")};
    }
    const Impl& i = *impl_;
    const std::array<const Component*, 8> components{&i.protocol, &i.username, &i.password,
                                                     &i.hostname, &i.port,     &i.pathname,
                                                     &i.search,   &i.hash};
    const std::array<ComponentResult*, 8> outs{&result.protocol, &result.username, &result.password,
                                               &result.hostname, &result.port,     &result.pathname,
                                               &result.search,   &result.hash};
    // Components are matched in Impl order. An engine error becomes an error result, and the first
    // component that fails to match ends the call with no match. Group values are read by index,
    // which relies on the count check in compileComponent.
    for (std::size_t k = 0; k < components.size(); ++k) {
        PENSLY_TRY_ASSIGN(auto groups, components[k]->regexp.match(values[k]));
        if (!groups) return std::optional<MatchResult>{};
        outs[k]->input = values[k];
        for (std::size_t g = 0; g < components[k]->groupNames.size(); ++g)
            outs[k]->groups.emplace_back(components[k]->groupNames[g], std::move((*groups)[g]));
    }
    return std::optional<MatchResult>(std::move(result));
}

Result<std::optional<MatchResult>> UrlPattern::exec(std::string_view input,
                                                    std::optional<std::string_view> baseUrl) const {
    // The view is copied into a std::string to build the Input variant.
    return match(Input(std::string(input)), baseUrl);
}

Result<std::optional<MatchResult>> UrlPattern::exec(const Init& input) const {
    return match(Input(input), std::nullopt);
}

Result<bool> UrlPattern::test(std::string_view input,
                              std::optional<std::string_view> baseUrl) const {
    // True only when exec found a match; engine errors and the base-URL error pass through as
    // errors.
    PENSLY_TRY_ASSIGN(auto r, exec(input, baseUrl));
    return r.has_value();
}

Result<bool> UrlPattern::test(const Init& input) const {
    PENSLY_TRY_ASSIGN(auto r, exec(input));
    return r.has_value();
}

// --- the product's remote patterns -----------------------------------------

Result<UrlPattern> compileRemotePattern(std::string_view constructorString) {
    PENSLY_TRY_ASSIGN(auto init, parseConstructorString(constructorString));
    // Remote patterns must name a scheme even if a base URL could supply one.
    if (!init.protocol)
        return fail("remote URL pattern '" + std::string(constructorString) +
                    "' does not name a scheme");
    // A missing or empty search becomes "*", and the hash below is treated the same way, so any
    // query or fragment is admitted.
    if (!init.search || init.search->empty()) init.search = "*";
    if (!init.hash || init.hash->empty()) init.hash = "*";
    if (!init.pathname || init.pathname->empty() || init.pathname == "/") init.pathname = "*";
    // Default Options apply, so matching is case-sensitive.
    return UrlPattern::create(init);
}

bool acceptsUrl(const UrlPattern& pattern, std::string_view url) {
    // Errors and non-matches both give false.
    auto r = pattern.test(url);
    return r && *r;
}

} // namespace pensly::urlpattern
