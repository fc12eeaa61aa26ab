#pragma once
// WHATWG URL Standard: parser, serializer and the URL API's getters, with
// IDNA (UTS #46) through ICU. Used for page origins, admission and the
// updater's feed and archive addresses.
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pensly::url {

// States of the basic URL parser that a caller may use as a state override
// (the URL API setters and URL pattern canonicalisation need them).
enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Hostname,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

struct Url {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host; // serialized host
    std::optional<std::uint16_t> port;
    bool hasOpaquePath = false;
    std::string opaquePath;        // when hasOpaquePath
    std::vector<std::string> path; // otherwise
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // The URL API's getters.
    std::string href() const; // the serialization
    std::string origin() const;
    std::string protocol() const; // scheme + ":"
    std::string host_() const;    // host[:port], "" when null
    std::string hostname() const;
    std::string portText() const; // "" when null
    std::string pathname() const;
    std::string search() const; // "" or "?" + query (when non-empty)
    std::string hash() const;   // "" or "#" + fragment (when non-empty)

    bool isSpecial() const;
    bool operator==(const Url&) const = default;
};

// Parses `input` against an optional base. The error message is a short
// description of the failure, for example "relative URL without a base".
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The basic URL parser run on an existing record with a state override, as the
// URL API setters do. Returns an error when the parser signals failure; on
// success `url` has been modified. (Where the standard says "return" without
// failure, this succeeds and leaves `url` as the algorithm left it.) A failure
// can also leave earlier changes in place, as the standard's setters expect:
// the host setter given "example.com:99999" still sets the host. With
// State::OpaquePath, a record without an opaque path is given an empty one.
Result<void> parseWithOverride(std::string_view input, Url& url, State stateOverride);

// Default port of a special scheme, or nullopt.
std::optional<std::uint16_t> defaultPort(std::string_view scheme);

// Domain to ASCII (UTS #46, beStrict=false), as the host parser uses it.
Result<std::string> domainToAscii(std::string_view domain, bool beStrict = false);

// Percent-decoding of bytes, and percent-encoding with the standard's sets.
std::string percentDecode(std::string_view input);

// The percent-encode sets. C0 control is inside all of them; fragment and
// query each extend it, special-query and path each extend query, then
// userinfo extends path, component extends userinfo and form-urlencoded
// extends component.
enum class EncodeSet {
    C0Control,
    Fragment,
    Query,
    SpecialQuery,
    Path,
    Userinfo,
    Component,
    FormUrlencoded,
};

// Whether code point `c` is in `set`.
bool inEncodeSet(char32_t c, EncodeSet set);

// UTF-8 percent-encodes `input` (ill-formed UTF-8 becomes U+FFFD first). With
// `spaceAsPlus`, U+0020 becomes "+" as application/x-www-form-urlencoded does.
std::string percentEncode(std::string_view input, EncodeSet set, bool spaceAsPlus = false);

// http, https, ws, wss, ftp and file.
bool isSpecialScheme(std::string_view scheme);

} // namespace pensly::url
