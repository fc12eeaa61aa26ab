#pragma once
// WHATWG URL Pattern Standard: compiling patterns (from a constructor string
// or a dictionary of components) and matching URLs against them. The regular
// expressions the standard generates use ECMAScript syntax with the 'v' flag;
// they are translated to PCRE2 so that matching behaves as a page would see it.
//
// A compiled UrlPattern is immutable and shares its compiled expressions, so
// copies are cheap and matching is safe from any number of threads at once.
#include "base/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pensly::urlpattern {

// The URLPatternInit dictionary: absent members are std::nullopt.
struct Init {
    std::optional<std::string> protocol;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> hostname;
    std::optional<std::string> port;
    std::optional<std::string> pathname;
    std::optional<std::string> search;
    std::optional<std::string> hash;
    std::optional<std::string> baseURL;

    bool operator==(const Init&) const = default;
};

struct Options {
    bool ignoreCase = false;
};

// What a match was asked about: a URL string or a dictionary of components.
using Input = std::variant<std::string, Init>;

struct ComponentResult {
    std::string input;
    // Groups in pattern order; std::nullopt for a group that did not take
    // part in the match (an optional group that matched nothing).
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;

    // The value of a named group, or nullptr when there is no such group.
    const std::optional<std::string>* group(std::string_view name) const;
};

struct MatchResult {
    std::vector<Input> inputs; // the input, then the base URL string if one was given
    ComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

class UrlPattern {
public:
    // new URLPattern(input, baseURL, options)
    static Result<UrlPattern> create(std::string_view constructorString,
                                     std::optional<std::string_view> baseUrl = std::nullopt,
                                     Options options = {});
    // new URLPattern(init, options)
    static Result<UrlPattern> create(const Init& init, Options options = {});

    // Component pattern strings, as the URLPattern getters return them.
    const std::string& protocol() const;
    const std::string& username() const;
    const std::string& password() const;
    const std::string& hostname() const;
    const std::string& port() const;
    const std::string& pathname() const;
    const std::string& search() const;
    const std::string& hash() const;
    bool hasRegExpGroups() const;

    // The standard's match: an error where the standard throws (a dictionary
    // input together with a base URL) or where the regular-expression engine
    // fails (for example on a resource limit); std::nullopt for no match.
    Result<std::optional<MatchResult>> match(const Input& input,
                                             std::optional<std::string_view> baseUrl) const;
    Result<std::optional<MatchResult>>
    exec(std::string_view input, std::optional<std::string_view> baseUrl = std::nullopt) const;
    Result<std::optional<MatchResult>> exec(const Init& input) const;
    Result<bool> test(std::string_view input,
                      std::optional<std::string_view> baseUrl = std::nullopt) const;
    Result<bool> test(const Init& input) const;

    struct Impl;

private:
    explicit UrlPattern(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

// The URLPattern constructor-string parser: splits a string such as
// "https://example.com:8080/foo/*?q#h" into pattern components.
Result<Init> parseConstructorString(std::string_view input);

// Patterns naming remote origins that may use the bridge. The constructor
// string is completed first, so that a pattern naming only an origin and a
// path prefix admits any query and fragment: a missing or empty search or
// hash becomes "*", and a missing, empty or "/" pathname becomes "*". A
// pattern without a scheme is refused.
Result<UrlPattern> compileRemotePattern(std::string_view constructorString);

// Whether `url` matches every component of `pattern`. Anything that stops
// the match from completing (an unparsable URL, an engine error) refuses.
bool acceptsUrl(const UrlPattern& pattern, std::string_view url);

namespace detail {

// An ECMAScript regular expression (with the 'v' flag) rewritten for PCRE2
// (UTF mode): the same language, with the capture groups numbered the same.
struct TranslatedRegExp {
    std::string pcre2;
    // PCRE2 names of the capture groups written without a name, in order.
    // The pattern compiler's own groups are exactly these; named groups can
    // only come from regexp text inside a pattern and are not reported.
    std::vector<std::string> unnamedGroups;
    // Callouts 0 .. wrappers-1 must refuse an empty match of the group named
    // "w<n>" (see emptyIterationCallout).
    std::uint32_t wrappers = 0;
};

// `ignoreCase` is the 'i' flag; PCRE2_CASELESS must then be used as well.
Result<TranslatedRegExp> translateRegExp(std::string_view ecmascriptSource,
                                         bool ignoreCase = false);

} // namespace detail

} // namespace pensly::urlpattern
