// The URL record: the serializer, the origin and the URL API's getters.
//
// Step numbers in comments are those of the WHATWG URL Standard's algorithms
// and getters.
#include "base/url.h"

#include "base/url_internal.h"

#include <string>

namespace pensly::url {

bool isSpecialScheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> defaultPort(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

namespace detail {

// The URL path serializer.
std::string pathSerialization(const Url& u) {
    // 1.
    if (u.hasOpaquePath) return u.opaquePath;
    // 2.
    std::string out;
    // 3.
    for (const auto& segment : u.path) {
        out.push_back('/');
        out += segment;
    }
    // 4.
    return out;
}

} // namespace detail

using detail::pathSerialization;

bool Url::isSpecial() const {
    return isSpecialScheme(scheme);
}

// The URL serializer, never excluding the fragment.
std::string Url::href() const {
    // 1.
    std::string out = scheme + ":";
    // 2.
    if (host) {
        // 2.1.
        out += "//";
        // 2.2.
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        // 2.3: hosts are kept serialized.
        out += *host;
        // 2.4.
        if (port) out += ":" + std::to_string(*port);
    } else if (!hasOpaquePath && path.size() > 1 && path[0].empty()) {
        // 3.
        // Keeps "//" at the start of the path from reading as an authority.
        out += "/.";
    }
    // 4.
    out += pathSerialization(*this);
    // 5.
    if (query) out += "?" + *query;
    // 6.
    if (fragment) out += "#" + *fragment;
    // 7.
    return out;
}

// A URL's origin, serialized ("null" for an opaque origin). There is no blob
// URL store, so a blob URL never has an entry (blob step 1).
std::string Url::origin() const {
    if (scheme == "blob") {
        // 2.
        auto inner = parse(pathSerialization(*this));
        // 3 and 4.
        if (inner &&
            (inner->scheme == "http" || inner->scheme == "https" || inner->scheme == "file"))
            return inner->origin();
        // 5.
        return "null";
    }
    // The tuple origin of a special scheme other than "file".
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
        scheme == "ftp") {
        std::string out = scheme + "://" + host.value_or("");
        if (port) out += ":" + std::to_string(*port);
        return out;
    }
    // "file" ("when in doubt, return a new opaque origin") and every other
    // scheme.
    return "null";
}

std::string Url::protocol() const {
    return scheme + ":";
}

// The host getter.
std::string Url::host_() const {
    // 2.
    if (!host) return "";
    // 3.
    if (!port) return *host;
    // 4.
    return *host + ":" + std::to_string(*port);
}

// The hostname getter: 1 and 2.
std::string Url::hostname() const {
    return host.value_or("");
}

// The port getter: 1 and 2.
std::string Url::portText() const {
    return port ? std::to_string(*port) : "";
}

std::string Url::pathname() const {
    return pathSerialization(*this);
}

// The search getter: 1 and 2.
std::string Url::search() const {
    return query && !query->empty() ? "?" + *query : "";
}

// The hash getter: 1 and 2.
std::string Url::hash() const {
    return fragment && !fragment->empty() ? "#" + *fragment : "";
}

} // namespace pensly::url
