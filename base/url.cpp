// The URL record: the serializer, the origin and the URL API's getters.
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

std::string pathSerialization(const Url& u) {
    if (u.hasOpaquePath) return u.opaquePath;
    std::string out;
    for (const auto& segment : u.path) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

} // namespace detail

using detail::pathSerialization;

bool Url::isSpecial() const {
    return isSpecialScheme(scheme);
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    } else if (!hasOpaquePath && path.size() > 1 && path[0].empty()) {
        // Keeps "//" at the start of the path from reading as an authority.
        out += "/.";
    }
    out += pathSerialization(*this);
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string Url::origin() const {
    if (scheme == "blob") {
        auto inner = parse(pathSerialization(*this));
        if (inner &&
            (inner->scheme == "http" || inner->scheme == "https" || inner->scheme == "file"))
            return inner->origin();
        return "null";
    }
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
        scheme == "ftp") {
        std::string out = scheme + "://" + host.value_or("");
        if (port) out += ":" + std::to_string(*port);
        return out;
    }
    return "null";
}

std::string Url::protocol() const {
    return scheme + ":";
}

std::string Url::host_() const {
    if (!host) return "";
    if (!port) return *host;
    return *host + ":" + std::to_string(*port);
}

std::string Url::hostname() const {
    return host.value_or("");
}

std::string Url::portText() const {
    return port ? std::to_string(*port) : "";
}

std::string Url::pathname() const {
    return pathSerialization(*this);
}

std::string Url::search() const {
    return query && !query->empty() ? "?" + *query : "";
}

std::string Url::hash() const {
    return fragment && !fragment->empty() ? "#" + *fragment : "";
}

} // namespace pensly::url
