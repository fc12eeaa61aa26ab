// URL patterns: canonicalisation of component values (with the URL parser
// in base/url.h) and URLPatternInit processing.
#include "base/urlpattern_internal.h"

#include "base/ascii.h"
#include "base/url.h"
#include "base/utf8.h"

namespace pensly::urlpattern::detail {

// Tests for exactly the six special scheme names. processPathnameForInit uses the result to choose
// between the hierarchical and the opaque path canonicaliser.
bool isSpecialScheme(std::string_view s) {
    return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}

// --- canonicalisation ------------------------------------------------------

namespace {

// Builds a fresh base record on each call for the hostname and pathname canonicalisers to parse
// into, so nothing one call writes carries over to the next. A parse failure is returned as an
// error rather than assumed away.
Result<url::Url> dummyUrl() {
    auto u = url::parse("https://dummy.invalid/");
    if (!u) return fail("URL parser failed on its own dummy URL");
    return u;
}

} // namespace

// Gets the canonical scheme by parsing the value with "://dummy.test" appended as a whole URL and
// reading back the scheme the parser stored. Empty input returns empty without going through the
// parser, so an empty protocol stays empty.
Result<std::string> canonicalizeProtocol(std::string_view value) {
    if (value.empty()) return std::string();
    auto parsed = url::parse(std::string(value) + "://dummy.test");
    if (!parsed) return fail("invalid protocol '" + std::string(value) + "'");
    return parsed->scheme;
}

namespace {

// The URL setters percent-encode user info with the userinfo set; URL
// patterns canonicalise username and password the same way.
std::string percentEncodeUserinfo(std::string_view value) {
    std::string out;
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        // Every byte at or below space, at or above 0x7F (so each byte of a multi-byte UTF-8
        // sequence), or in the listed punctuation becomes %XX with uppercase hex. For example, "a
        // b" becomes "a%20b", and "é" (bytes 0xC3 0xA9) becomes "%C3%A9".
        bool encode = c <= 0x20 || c >= 0x7F ||
                      std::string_view("\"#<>?`{}/:;=@[\\]^|").find(ch) != std::string_view::npos;
        if (encode) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out.push_back('%');
            // The high nibble is written first, then the low one. c is unsigned, so c >> 4 stays
            // within 0..15 and indexes kHex in range.
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

} // namespace

Result<std::string> canonicalizeUsername(std::string_view value) {
    // Round-trips the value through the UTF-8 decoder and encoder before escaping, so the escaping
    // works on the bytes utf8::encode produces. This function has no failure path.
    return percentEncodeUserinfo(utf8::encode(utf8::decode(value)));
}

// Identical to canonicalizeUsername; username and password share the same encode set.
Result<std::string> canonicalizePassword(std::string_view value) {
    return percentEncodeUserinfo(utf8::encode(utf8::decode(value)));
}

// Parses the value into the dummy URL starting in the Hostname state and returns the host the
// parser stored, or empty if it stored none. A rejected value becomes an error that names it, and
// empty input skips the parser.
Result<std::string> canonicalizeHostname(std::string_view value) {
    if (value.empty()) return std::string();
    PENSLY_TRY_ASSIGN(auto dummy, dummyUrl());
    if (!url::parseWithOverride(value, dummy, url::State::Hostname))
        return fail("invalid hostname '" + std::string(value) + "'");
    return dummy.host.value_or("");
}

// Uses no URL parser. Each character is checked on its own against hex digits, '[', ']' and ':',
// and lowercased. For example, "[::AB]" becomes "[::ab]", while "[::1%25]" fails on '%'.
Result<std::string> canonicalizeIpv6Hostname(std::string_view value) {
    std::string result;
    for (char c : value) {
        if (!ascii::isHexDigit(c) && c != '[' && c != ']' && c != ':')
            return fail("invalid IPv6 hostname '" + std::string(value) + "'");
        result.push_back(ascii::lower(c));
    }
    return result;
}

namespace {

// Parses into a default-constructed record whose scheme is set only when a protocol is given. The
// stored number is reprinted with std::to_string, and an absent port gives an empty string.
Result<std::string> canonicalizePortFor(std::string_view value,
                                        std::optional<std::string_view> protocol) {
    if (value.empty()) return std::string();
    // A fresh record, so that only a given protocol's default port is
    // dropped.
    url::Url dummy;
    if (protocol) dummy.scheme = std::string(*protocol);
    if (!url::parseWithOverride(value, dummy, url::State::Port))
        return fail("invalid port '" + std::string(value) + "'");
    return dummy.port ? std::to_string(*dummy.port) : std::string();
}

} // namespace

// Port canonicalisation with no scheme context. processInit calls canonicalizePortFor directly so
// it can pass the resolved protocol.
Result<std::string> canonicalizePort(std::string_view value) {
    return canonicalizePortFor(value, std::nullopt);
}

// A value that does not start with '/' gets "/-" prepended so the parser sees an absolute path;
// the first two characters of the resulting pathname are removed afterwards. For example, "foo" is
// parsed as "/-foo".
Result<std::string> canonicalizePathname(std::string_view value) {
    if (value.empty()) return std::string();
    const bool leadingSlash = value.front() == '/';
    std::string modified = leadingSlash ? "" : "/-";
    modified += value;
    PENSLY_TRY_ASSIGN(auto dummy, dummyUrl());
    dummy.path.clear();
    if (!url::parseWithOverride(modified, dummy, url::State::PathStart))
        return fail("invalid pathname '" + std::string(value) + "'");
    std::string result = dummy.pathname();
    // substr(2) on a string of length 0 or 1 would throw std::out_of_range, so shorter results
    // become empty instead.
    if (!leadingSlash) result = result.size() >= 2 ? result.substr(2) : std::string();
    return result;
}

// Used when the protocol is neither empty nor special. It parses into a record flagged as having
// an opaque path, starting in the OpaquePath state, with none of the "/-" handling.
Result<std::string> canonicalizeOpaquePathname(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url dummy;
    dummy.hasOpaquePath = true;
    dummy.opaquePath.clear();
    if (!url::parseWithOverride(value, dummy, url::State::OpaquePath))
        return fail("invalid pathname '" + std::string(value) + "'");
    return dummy.pathname();
}

// The query starts present but empty so the parser has a query to fill. A leading '?' is not
// stripped here; processSearchOrHashForInit removes it beforehand.
Result<std::string> canonicalizeSearch(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url dummy;
    dummy.query = "";
    if (!url::parseWithOverride(value, dummy, url::State::Query))
        return fail("invalid search '" + std::string(value) + "'");
    return dummy.query.value_or("");
}

// Mirrors canonicalizeSearch, using the fragment and the Fragment state.
Result<std::string> canonicalizeHash(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url dummy;
    dummy.fragment = "";
    if (!url::parseWithOverride(value, dummy, url::State::Fragment))
        return fail("invalid hash '" + std::string(value) + "'");
    return dummy.fragment.value_or("");
}

// --- URLPatternInit processing ---------------------------------------------

namespace {

// For pattern inits, base URL values become literal pattern text; for example, base pathname
// "/a+b" becomes "/a\+b". URL inits keep the value as it is.
std::string processBaseUrlString(std::string_view input, InitType type) {
    if (type != InitType::Pattern) return std::string(input);
    return escapePatternString(input);
}

// For patterns, "\/" and "{/" also count as absolute, because an escaped or grouped slash still
// begins the path. For URL inits only '/' counts. Input that is empty, or a single character other
// than '/', is relative.
bool isAbsolutePathname(std::string_view input, InitType type) {
    if (input.empty()) return false;
    if (input[0] == '/') return true;
    if (type == InitType::Url) return false;
    if (input.size() < 2) return false;
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// At most one trailing ':' is removed ("https:" becomes "https"). Patterns keep the rest as
// written; URLs go through canonicalizeProtocol.
Result<std::string> processProtocolForInit(std::string_view value, InitType type) {
    std::string_view stripped = value;
    if (stripped.ends_with(':')) stripped.remove_suffix(1);
    if (type == InitType::Pattern) return std::string(stripped);
    return canonicalizeProtocol(stripped);
}

// protocol is the already-resolved result.protocol, which may come from the init, the base URL or
// the defaults. An empty or special scheme selects hierarchical canonicalisation; anything else
// selects opaque.
Result<std::string> processPathnameForInit(std::string_view value, std::string_view protocol,
                                           InitType type) {
    if (type == InitType::Pattern) return std::string(value);
    if (protocol.empty() || isSpecialScheme(protocol)) return canonicalizePathname(value);
    return canonicalizeOpaquePathname(value);
}

Result<std::string> processSearchOrHashForInit(std::string_view value, char leading,
                                               InitType type) {
    std::string_view stripped = value;
    if (!stripped.empty() && stripped.front() == leading) stripped.remove_prefix(1);
    if (type == InitType::Pattern) return std::string(stripped);
    return leading == '?' ? canonicalizeSearch(stripped) : canonicalizeHash(stripped);
}

// Passes pattern values through unchanged and applies f to URL values.
template <class F> Result<std::string> unlessPattern(std::string_view value, InitType type, F f) {
    if (type == InitType::Pattern) return std::string(value);
    return f(value);
}

} // namespace

// "process a URLPatternInit". `defaults` carries the values the caller passes
// for the eight components (nullopt for null).
Result<Init> processInit(const Init& init, InitType type, const Init& defaults) {
    // Starts from the caller's defaults, but a baseURL is never carried into the result.
    Init result = defaults;
    result.baseURL.reset();
    std::optional<url::Url> baseUrl;
    if (init.baseURL) {
        auto parsed = url::parse(*init.baseURL);
        if (!parsed) return fail("invalid base URL '" + *init.baseURL + "'");
        baseUrl = std::move(*parsed);
        const url::Url& base = *baseUrl;
        if (!init.protocol) result.protocol = processBaseUrlString(base.scheme, type);
        // Only URL inits inherit username and password from the base; pattern inits keep the
        // defaults' values.
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port &&
            !init.username)
            result.username = processBaseUrlString(base.username, type);
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port &&
            !init.username && !init.password)
            result.password = processBaseUrlString(base.password, type);
        if (!init.protocol && !init.hostname)
            result.hostname = processBaseUrlString(base.host.value_or(""), type);
        // The base port is printed in decimal without pattern escaping.
        if (!init.protocol && !init.hostname && !init.port)
            result.port = base.port ? std::to_string(*base.port) : std::string();
        if (!init.protocol && !init.hostname && !init.port && !init.pathname)
            result.pathname = processBaseUrlString(base.pathname(), type);
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search)
            result.search = processBaseUrlString(base.query.value_or(""), type);
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search &&
            !init.hash)
            result.hash = processBaseUrlString(base.fragment.value_or(""), type);
    }
    // Wraps each component's Result so that PENSLY_TRY can return its failure from processInit.
    auto assign = [](std::optional<std::string>& slot, Result<std::string> value) -> Result<void> {
        PENSLY_TRY_ASSIGN(slot, std::move(value));
        return ok();
    };
    // Explicit init values override both defaults and base values. They are processed in this
    // order so that port and pathname see the final protocol.
    if (init.protocol) {
        PENSLY_TRY(assign(result.protocol, processProtocolForInit(*init.protocol, type)));
    }
    if (init.username) {
        PENSLY_TRY(
            assign(result.username, unlessPattern(*init.username, type, canonicalizeUsername)));
    }
    if (init.password) {
        PENSLY_TRY(
            assign(result.password, unlessPattern(*init.password, type, canonicalizePassword)));
    }
    if (init.hostname) {
        PENSLY_TRY(
            assign(result.hostname, unlessPattern(*init.hostname, type, canonicalizeHostname)));
    }
    // URL ports are canonicalised against result.protocol, which already holds the explicit, base
    // or default protocol.
    if (init.port) {
        Result<std::string> port = std::string(*init.port);
        if (type != InitType::Pattern) {
            std::optional<std::string_view> protocol;
            if (result.protocol) protocol = *result.protocol;
            port = canonicalizePortFor(*init.port, protocol);
        }
        PENSLY_TRY(assign(result.port, std::move(port)));
    }
    if (init.pathname) {
        std::string pathname = *init.pathname;
        // A relative pathname is resolved against the base path up to and including its last '/'.
        // For example, base "/a/b" with pathname "c" gives "/a/c". Bases with an opaque path, and
        // base paths without '/', leave it as given.
        if (baseUrl && !baseUrl->hasOpaquePath && !isAbsolutePathname(pathname, type)) {
            std::string basePath = processBaseUrlString(baseUrl->pathname(), type);
            auto slash = basePath.rfind('/');
            if (slash != std::string::npos) pathname = basePath.substr(0, slash + 1) + pathname;
        }
        PENSLY_TRY(assign(result.pathname,
                          processPathnameForInit(pathname, result.protocol.value_or(""), type)));
    }
    if (init.search) {
        PENSLY_TRY(assign(result.search, processSearchOrHashForInit(*init.search, '?', type)));
    }
    if (init.hash) {
        PENSLY_TRY(assign(result.hash, processSearchOrHashForInit(*init.hash, '#', type)));
    }
    return result;
}

// Works on code points. IPv6 is detected from a first '[', or from an escaped or grouped '[' ("\["
// or "{["). Fewer than two code points never counts, so "[" alone returns false.
bool hostnamePatternIsIpv6(std::string_view input) {
    std::u32string cps = utf8::decode(input);
    if (cps.size() < 2) return false;
    if (cps[0] == '[') return true;
    return (cps[0] == '{' || cps[0] == '\\') && cps[1] == '[';
}

} // namespace pensly::urlpattern::detail
