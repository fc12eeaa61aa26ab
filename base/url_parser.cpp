// The basic URL parser: a state machine over the input's code points. The
// UTF-8 input is decoded once (ill-formed sequences become U+FFFD) and every
// component is written back as UTF-8, percent-encoded with the set its state
// calls for.
//
// Step numbers in comments are those of the WHATWG URL Standard: the basic
// URL parser and each of its states. Validation errors are not recorded, so
// the steps that only report one have no code; the output encoding is always
// UTF-8.
#include "base/ascii.h"
#include "base/url.h"
#include "base/url_internal.h"
#include "base/utf8.h"

#include <algorithm>
#include <cstddef>

namespace pensly::url {
namespace {

constexpr char32_t kEof = 0xFFFFFFFF;

using ascii::isAlnum;
using ascii::isAlpha;
using ascii::isDigit;
using detail::appendEncoded;
using detail::appendPercentByte;
using detail::parseHost;

char32_t lower(char32_t c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char32_t>(c + 32) : c;
}

bool isWindowsDriveLetter(char32_t a, char32_t b) {
    return isAlpha(a) && (b == ':' || b == '|');
}

bool isWindowsDriveLetter(std::string_view s) {
    return s.size() == 2 &&
           isWindowsDriveLetter(static_cast<unsigned char>(s[0]), static_cast<unsigned char>(s[1]));
}

bool isNormalizedWindowsDriveLetter(std::string_view s) {
    return s.size() == 2 && isAlpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool isSingleDot(std::string_view s) {
    return s == "." || ascii::equalsIgnoreCase(s, "%2e");
}

bool isDoubleDot(std::string_view s) {
    return s == ".." || ascii::equalsIgnoreCase(s, ".%2e") || ascii::equalsIgnoreCase(s, "%2e.") ||
           ascii::equalsIgnoreCase(s, "%2e%2e");
}

std::size_t codePointCount(std::string_view utf8) {
    std::size_t n = 0;
    for (char ch : utf8)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
    return n;
}

class Parser {
public:
    Parser(std::u32string input, const Url* base, Url& url, std::optional<State> stateOverride)
        : input_(std::move(input)), base_(base), url_(url), override_(stateOverride),
          state_(stateOverride.value_or(State::SchemeStart)) {}

    Result<void> run();

private:
    char32_t at(std::ptrdiff_t i) const {
        return i >= 0 && i < size() ? input_[static_cast<std::size_t>(i)] : kEof;
    }
    std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(input_.size()); }
    // The code points after the current one.
    std::u32string_view remaining() const {
        const std::ptrdiff_t from = pointer_ + 1;
        if (from >= size()) return {};
        return std::u32string_view(input_).substr(static_cast<std::size_t>(from));
    }
    bool startsWithWindowsDriveLetter(std::ptrdiff_t from) const {
        if (from + 1 >= size() || !isWindowsDriveLetter(at(from), at(from + 1))) return false;
        const char32_t third = at(from + 2);
        return third == kEof || third == '/' || third == '\\' || third == '?' || third == '#';
    }
    bool special() const { return isSpecialScheme(url_.scheme); }
    // Shorten a URL's path. Only reached for URLs without an opaque path (1.).
    void shortenPath() {
        // 3.
        if (url_.scheme == "file" && url_.path.size() == 1 &&
            isNormalizedWindowsDriveLetter(url_.path[0]))
            return;
        // 4.
        if (!url_.path.empty()) url_.path.pop_back();
    }

    Result<void> schemeStart(char32_t c);
    Result<void> scheme(char32_t c);
    Result<void> noScheme(char32_t c);
    Result<void> authority(char32_t c);
    Result<void> host(char32_t c);
    Result<void> port(char32_t c);
    void file(char32_t c);
    void fileSlash(char32_t c);
    Result<void> fileHost(char32_t c);
    void path(char32_t c);

    std::u32string input_;
    const Url* base_;
    Url& url_;
    std::optional<State> override_;
    // Basic URL parser 4.
    State state_;
    // 6.
    std::string buffer_;
    // 7.
    bool atSignSeen_ = false;
    bool insideBrackets_ = false;
    bool passwordTokenSeen_ = false;
    // 8.
    std::ptrdiff_t pointer_ = 0;
    bool done_ = false; // a state asked to return early with success
};

// Basic URL parser 9: the state machine. Each state runs with pointer at c,
// the code point it reads (kEof past the end); a state that returns without
// failure sets done_. After each run, the parse ends if pointer is at the end.
Result<void> Parser::run() {
    for (;; ++pointer_) {
        const char32_t c = at(pointer_);
        Result<void> r;
        switch (state_) {
        case State::SchemeStart:
            r = schemeStart(c);
            break;
        case State::Scheme:
            r = scheme(c);
            break;
        case State::NoScheme:
            r = noScheme(c);
            break;
        case State::SpecialRelativeOrAuthority:
            // The special relative or authority state.
            // 1.
            if (c == '/' && at(pointer_ + 1) == '/') {
                state_ = State::SpecialAuthorityIgnoreSlashes;
                ++pointer_;
            } else {
                // 2.
                state_ = State::Relative;
                --pointer_;
            }
            break;
        case State::PathOrAuthority:
            // The path or authority state.
            // 1.
            if (c == '/') {
                state_ = State::Authority;
            } else {
                // 2.
                state_ = State::Path;
                --pointer_;
            }
            break;
        case State::Relative:
            // The relative state. Only reached with a base whose scheme is
            // not "file" (1.); the base check is defensive.
            if (!base_) return fail("relative URL without a base");
            // 2.
            url_.scheme = base_->scheme;
            // 3 and 4.
            if (c == '/' || (special() && c == '\\')) {
                state_ = State::RelativeSlash;
            } else {
                // 5.1.
                url_.username = base_->username;
                url_.password = base_->password;
                url_.host = base_->host;
                url_.port = base_->port;
                url_.path = base_->path;
                url_.query = base_->query;
                // 5.2.
                if (c == '?') {
                    url_.query = "";
                    state_ = State::Query;
                } else if (c == '#') {
                    // 5.3.
                    url_.fragment = "";
                    state_ = State::Fragment;
                } else if (c != kEof) {
                    // 5.4.1.
                    url_.query.reset();
                    // 5.4.2.
                    shortenPath();
                    // 5.4.3.
                    state_ = State::Path;
                    --pointer_;
                }
            }
            break;
        case State::RelativeSlash:
            // The relative slash state.
            if (!base_) return fail("relative URL without a base");
            // 1.
            if (special() && (c == '/' || c == '\\')) {
                state_ = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                // 2.
                state_ = State::Authority;
            } else {
                // 3.
                url_.username = base_->username;
                url_.password = base_->password;
                url_.host = base_->host;
                url_.port = base_->port;
                state_ = State::Path;
                --pointer_;
            }
            break;
        case State::SpecialAuthoritySlashes:
            // The special authority slashes state: steps 1 and 2 both move to
            // the ignore-slashes state and differ only in the pointer.
            state_ = State::SpecialAuthorityIgnoreSlashes;
            if (c == '/' && at(pointer_ + 1) == '/')
                ++pointer_;
            else
                --pointer_;
            break;
        case State::SpecialAuthorityIgnoreSlashes:
            // The special authority ignore slashes state, 1 (2 only reports a
            // validation error).
            if (c != '/' && c != '\\') {
                state_ = State::Authority;
                --pointer_;
            }
            break;
        case State::Authority:
            r = authority(c);
            break;
        case State::Host:
        case State::Hostname:
            r = host(c);
            break;
        case State::Port:
            r = port(c);
            break;
        case State::File:
            file(c);
            break;
        case State::FileSlash:
            fileSlash(c);
            break;
        case State::FileHost:
            r = fileHost(c);
            break;
        case State::PathStart:
            // The path start state.
            // 1.
            if (special()) {
                // 1.2.
                state_ = State::Path;
                // 1.3.
                if (c != '/' && c != '\\') --pointer_;
            } else if (!override_ && c == '?') {
                // 2.
                url_.query = "";
                state_ = State::Query;
            } else if (!override_ && c == '#') {
                // 3.
                url_.fragment = "";
                state_ = State::Fragment;
            } else if (c != kEof) {
                // 4.
                state_ = State::Path;
                if (c != '/') --pointer_;
            } else if (override_ && !url_.host) {
                // 5.
                url_.path.emplace_back();
            }
            break;
        case State::Path:
            path(c);
            break;
        case State::OpaquePath:
            // The opaque path state. Its branches test disjoint code points,
            // so the order here does not matter.
            if (c == '#') {
                // 2.
                url_.fragment = "";
                state_ = State::Fragment;
            } else if (c == ' ') {
                // "Otherwise, if c is U+0020 SPACE". A space before the query
                // or fragment is encoded so that it survives the trimming a
                // later reparse would do.
                const auto rest = remaining();
                const bool beforeDelimiter = !rest.empty() && (rest[0] == '?' || rest[0] == '#');
                url_.opaquePath += beforeDelimiter ? "%20" : " ";
            } else if (c == '?') {
                // 1.
                url_.query = "";
                state_ = State::Query;
            } else if (c != kEof) {
                // "Otherwise, if c is not the EOF code point": UTF-8
                // percent-encode c with the C0 control percent-encode set.
                appendEncoded(url_.opaquePath, c, EncodeSet::C0Control);
            }
            break;
        case State::Query:
            // The query state. The encoding is always UTF-8 (1. has nothing
            // to do) and UTF-8 encodes each code point on its own, so each is
            // percent-encoded into the query as it is read (3.3 with 2.1 and
            // 2.2) and there is no buffer to empty (2.3).
            // 2.
            if ((!override_ && c == '#') || c == kEof) {
                // 2.4.
                if (c == '#') {
                    url_.fragment = "";
                    state_ = State::Fragment;
                }
            } else {
                // 3.
                if (!url_.query) url_.query = "";
                appendEncoded(*url_.query, c,
                              special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
            }
            break;
        case State::Fragment:
            // The fragment state.
            // 1.
            if (c != kEof) {
                // 1.3.
                if (!url_.fragment) url_.fragment = "";
                appendEncoded(*url_.fragment, c, EncodeSet::Fragment);
            }
            break;
        }
        PENSLY_TRY(r);
        // A state returned early (a state override's "return").
        if (done_) return ok();
        // Basic URL parser 9: pointer at the end ends the machine; otherwise
        // the loop increases it by 1.
        if (pointer_ >= size()) return ok();
    }
}

// The scheme start state.
Result<void> Parser::schemeStart(char32_t c) {
    // 1.
    if (isAlpha(c)) {
        buffer_.push_back(static_cast<char>(lower(c)));
        state_ = State::Scheme;
    } else if (!override_) {
        // 2.
        state_ = State::NoScheme;
        --pointer_;
    } else {
        // 3.
        return fail("invalid scheme");
    }
    return ok();
}

// The scheme state.
Result<void> Parser::scheme(char32_t c) {
    // 1.
    if (isAlnum(c) || c == '+' || c == '-' || c == '.') {
        buffer_.push_back(static_cast<char>(lower(c)));
        return ok();
    }
    // 2.
    if (c == ':') {
        // 2.1.
        if (override_) {
            // 2.1.1 and 2.1.2: a scheme may not change between special and not.
            const bool urlSpecial = isSpecialScheme(url_.scheme);
            const bool bufferSpecial = isSpecialScheme(buffer_);
            if (urlSpecial != bufferSpecial) return done_ = true, ok();
            // 2.1.3.
            if ((!url_.username.empty() || !url_.password.empty() || url_.port) &&
                buffer_ == "file")
                return done_ = true, ok();
            // 2.1.4.
            if (url_.scheme == "file" && url_.host && url_.host->empty()) return done_ = true, ok();
        }
        // 2.2.
        url_.scheme = buffer_;
        // 2.3.
        if (override_) {
            // 2.3.1.
            if (url_.port && url_.port == defaultPort(url_.scheme)) url_.port.reset();
            // 2.3.2.
            done_ = true;
            return ok();
        }
        // 2.4.
        buffer_.clear();
        // 2.5.
        if (url_.scheme == "file") {
            state_ = State::File;
        } else if (special() && base_ && base_->scheme == url_.scheme) {
            // 2.6.
            state_ = State::SpecialRelativeOrAuthority;
        } else if (special()) {
            // 2.7.
            state_ = State::SpecialAuthoritySlashes;
        } else if (at(pointer_ + 1) == '/') {
            // 2.8.
            state_ = State::PathOrAuthority;
            ++pointer_;
        } else {
            // 2.9.
            url_.hasOpaquePath = true;
            url_.opaquePath.clear();
            url_.path.clear();
            state_ = State::OpaquePath;
        }
        return ok();
    }
    // 3: start over; the loop's increment brings the pointer to the first
    // code point.
    if (!override_) {
        buffer_.clear();
        state_ = State::NoScheme;
        pointer_ = -1;
        return ok();
    }
    // 4.
    return fail("invalid scheme");
}

// The no scheme state.
Result<void> Parser::noScheme(char32_t c) {
    // 1.
    if (!base_ || (base_->hasOpaquePath && c != '#')) return fail("relative URL without a base");
    // 2.
    if (base_->hasOpaquePath && c == '#') {
        url_.scheme = base_->scheme;
        url_.hasOpaquePath = true;
        url_.opaquePath = base_->opaquePath;
        url_.path.clear();
        url_.query = base_->query;
        url_.fragment = "";
        state_ = State::Fragment;
    } else if (base_->scheme != "file") {
        // 3.
        state_ = State::Relative;
        --pointer_;
    } else {
        // 4.
        state_ = State::File;
        --pointer_;
    }
    return ok();
}

// The authority state.
Result<void> Parser::authority(char32_t c) {
    // 1.
    if (c == '@') {
        // 1.2.
        if (atSignSeen_) buffer_.insert(0, "%40");
        // 1.3.
        atSignSeen_ = true;
        // 1.4.
        for (char32_t cp : utf8::decode(buffer_)) {
            // 1.4.1.
            if (cp == ':' && !passwordTokenSeen_) {
                passwordTokenSeen_ = true;
                continue;
            }
            // 1.4.2 to 1.4.4.
            appendEncoded(passwordTokenSeen_ ? url_.password : url_.username, cp,
                          EncodeSet::Userinfo);
        }
        // 1.5.
        buffer_.clear();
    } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        // 2.1.
        if (atSignSeen_ && buffer_.empty()) return fail("missing host");
        // 2.2.
        pointer_ -= static_cast<std::ptrdiff_t>(codePointCount(buffer_)) + 1;
        buffer_.clear();
        state_ = State::Host;
    } else {
        // 3.
        utf8::append(buffer_, c);
    }
    return ok();
}

// The host state and the hostname state.
Result<void> Parser::host(char32_t c) {
    // 1.
    if (override_ && url_.scheme == "file") {
        --pointer_;
        state_ = State::FileHost;
    } else if (c == ':' && !insideBrackets_) {
        // 2.1.
        if (buffer_.empty()) return fail("empty host");
        // 2.2.
        if (override_ == State::Hostname) return fail("port in hostname");
        // 2.3 and 2.4.
        PENSLY_TRY_ASSIGN(auto h, parseHost(buffer_, !special()));
        // 2.5.
        url_.host = std::move(h);
        buffer_.clear();
        state_ = State::Port;
    } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        // 3.
        --pointer_;
        // 3.1.
        if (special() && buffer_.empty()) return fail("empty host");
        // 3.2.
        if (override_ && buffer_.empty() &&
            (!url_.username.empty() || !url_.password.empty() || url_.port)) {
            done_ = true;
            return ok();
        }
        // 3.3 and 3.4.
        PENSLY_TRY_ASSIGN(auto h, parseHost(buffer_, !special()));
        // 3.5.
        url_.host = std::move(h);
        buffer_.clear();
        state_ = State::PathStart;
        // 3.6.
        if (override_) done_ = true;
    } else {
        // 4.1 to 4.3.
        if (c == '[') insideBrackets_ = true;
        if (c == ']') insideBrackets_ = false;
        utf8::append(buffer_, c);
    }
    return ok();
}

// The port state.
Result<void> Parser::port(char32_t c) {
    // 1.
    if (isDigit(c)) {
        buffer_.push_back(static_cast<char>(c));
        return ok();
    }
    // 2.
    if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\') || override_) {
        // 2.1.
        if (!buffer_.empty()) {
            // 2.1.1 and 2.1.2: the value is checked while it is read, so a
            // long run of digits cannot overflow.
            std::uint32_t value = 0;
            for (char d : buffer_) {
                value = value * 10 + static_cast<std::uint32_t>(d - '0');
                if (value > 65535) return fail("invalid port number");
            }
            // 2.1.3.
            const auto p = static_cast<std::uint16_t>(value);
            if (p == defaultPort(url_.scheme))
                url_.port.reset();
            else
                url_.port = p;
            // 2.1.4.
            buffer_.clear();
            // 2.1.5.
            if (override_) {
                done_ = true;
                return ok();
            }
        }
        // 2.2.
        if (override_) return fail("invalid port number");
        // 2.3.
        state_ = State::PathStart;
        --pointer_;
        return ok();
    }
    // 3.
    return fail("invalid port number");
}

// The file state.
void Parser::file(char32_t c) {
    // 1.
    url_.scheme = "file";
    // 2.
    url_.host = "";
    // 3.
    if (c == '/' || c == '\\') {
        state_ = State::FileSlash;
    } else if (base_ && base_->scheme == "file") {
        // 4.1.
        url_.host = base_->host;
        url_.path = base_->path;
        url_.query = base_->query;
        // 4.2.
        if (c == '?') {
            url_.query = "";
            state_ = State::Query;
        } else if (c == '#') {
            // 4.3.
            url_.fragment = "";
            state_ = State::Fragment;
        } else if (c != kEof) {
            // 4.4.1.
            url_.query.reset();
            // 4.4.2 and 4.4.3.
            if (!startsWithWindowsDriveLetter(pointer_))
                shortenPath();
            else
                url_.path.clear();
            // 4.4.4.
            state_ = State::Path;
            --pointer_;
        }
    } else {
        // 5.
        state_ = State::Path;
        --pointer_;
    }
}

// The file slash state.
void Parser::fileSlash(char32_t c) {
    // 1.
    if (c == '/' || c == '\\') {
        state_ = State::FileHost;
        return;
    }
    // 2.1.
    if (base_ && base_->scheme == "file") {
        // 2.1.1.
        url_.host = base_->host;
        // 2.1.2.
        if (!startsWithWindowsDriveLetter(pointer_) && !base_->path.empty() &&
            isNormalizedWindowsDriveLetter(base_->path[0]))
            url_.path.push_back(base_->path[0]);
    }
    // 2.2.
    state_ = State::Path;
    --pointer_;
}

// The file host state.
Result<void> Parser::fileHost(char32_t c) {
    // 1.
    if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --pointer_;
        // 1.1.
        if (!override_ && isWindowsDriveLetter(buffer_)) {
            // "file://C:/" is a path, not a host; the buffer carries over.
            state_ = State::Path;
        } else if (buffer_.empty()) {
            // 1.2.1.
            url_.host = "";
            // 1.2.2.
            if (override_) {
                done_ = true;
                return ok();
            }
            // 1.2.3.
            state_ = State::PathStart;
        } else {
            // 1.3.1 and 1.3.2: "file" is special, so the host is not opaque.
            PENSLY_TRY_ASSIGN(auto h, parseHost(buffer_, false));
            // 1.3.3.
            if (h == "localhost") h.clear();
            // 1.3.4.
            url_.host = std::move(h);
            // 1.3.5.
            if (override_) {
                done_ = true;
                return ok();
            }
            // 1.3.6.
            buffer_.clear();
            state_ = State::PathStart;
        }
    } else {
        // 2.
        utf8::append(buffer_, c);
    }
    return ok();
}

// The path state.
void Parser::path(char32_t c) {
    const bool slash = c == '/' || (special() && c == '\\');
    // 1.
    if (c == kEof || slash || (!override_ && (c == '?' || c == '#'))) {
        // 1.2.
        if (isDoubleDot(buffer_)) {
            // 1.2.1.
            shortenPath();
            // 1.2.2.
            if (!slash) url_.path.emplace_back();
        } else if (isSingleDot(buffer_)) {
            // 1.3.
            if (!slash) url_.path.emplace_back();
        } else {
            // 1.4.1.
            if (url_.scheme == "file" && url_.path.empty() && isWindowsDriveLetter(buffer_))
                buffer_[1] = ':';
            // 1.4.2.
            url_.path.push_back(buffer_);
        }
        // 1.5.
        buffer_.clear();
        // 1.6.
        if (c == '?') {
            url_.query = "";
            state_ = State::Query;
        } else if (c == '#') {
            // 1.7.
            url_.fragment = "";
            state_ = State::Fragment;
        }
    } else {
        // 2.3.
        appendEncoded(buffer_, c, EncodeSet::Path);
    }
}

bool isC0OrSpace(char32_t c) {
    return c <= 0x20;
}

// Basic URL parser 1 to 3: without a given URL (`trim`), leading and
// trailing C0 controls and spaces are removed (1.3); every ASCII tab or
// newline is removed (3.).
std::u32string preprocess(std::string_view input, bool trim) {
    std::u32string in = utf8::decode(input);
    if (trim) {
        std::size_t b = 0;
        std::size_t e = in.size();
        while (b < e && isC0OrSpace(in[b]))
            ++b;
        while (e > b && isC0OrSpace(in[e - 1]))
            --e;
        in = in.substr(b, e - b);
    }
    std::erase_if(in, [](char32_t c) { return c == '\t' || c == '\n' || c == '\r'; });
    return in;
}

} // namespace

Result<Url> parse(std::string_view input, const Url* base) {
    // Basic URL parser 1.1.
    Url url;
    Parser parser(preprocess(input, true), base, url, std::nullopt);
    PENSLY_TRY(parser.run());
    // 10.
    return url;
}

Result<void> parseWithOverride(std::string_view input, Url& url, State stateOverride) {
    // Parsing into the opaque path state needs a URL whose path is opaque
    // (an empty string), as URL patterns give it.
    if (stateOverride == State::OpaquePath && !url.hasOpaquePath) {
        url.hasOpaquePath = true;
        url.opaquePath.clear();
        url.path.clear();
    }
    Parser parser(preprocess(input, false), nullptr, url, stateOverride);
    return parser.run();
}

} // namespace pensly::url
