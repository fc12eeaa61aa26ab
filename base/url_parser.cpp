// The basic URL parser: a state machine over the input's code points. The
// UTF-8 input is decoded once (ill-formed sequences become U+FFFD) and every
// component is written back as UTF-8, percent-encoded with the set its state
// calls for.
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
    void shortenPath() {
        if (url_.scheme == "file" && url_.path.size() == 1 &&
            isNormalizedWindowsDriveLetter(url_.path[0]))
            return;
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
    State state_;
    std::string buffer_;
    bool atSignSeen_ = false;
    bool insideBrackets_ = false;
    bool passwordTokenSeen_ = false;
    std::ptrdiff_t pointer_ = 0;
    bool done_ = false; // a state asked to return early with success
};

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
            if (c == '/' && at(pointer_ + 1) == '/') {
                state_ = State::SpecialAuthorityIgnoreSlashes;
                ++pointer_;
            } else {
                state_ = State::Relative;
                --pointer_;
            }
            break;
        case State::PathOrAuthority:
            if (c == '/') {
                state_ = State::Authority;
            } else {
                state_ = State::Path;
                --pointer_;
            }
            break;
        case State::Relative:
            if (!base_) return fail("relative URL without a base");
            url_.scheme = base_->scheme;
            if (c == '/' || (special() && c == '\\')) {
                state_ = State::RelativeSlash;
            } else {
                url_.username = base_->username;
                url_.password = base_->password;
                url_.host = base_->host;
                url_.port = base_->port;
                url_.path = base_->path;
                url_.query = base_->query;
                if (c == '?') {
                    url_.query = "";
                    state_ = State::Query;
                } else if (c == '#') {
                    url_.fragment = "";
                    state_ = State::Fragment;
                } else if (c != kEof) {
                    url_.query.reset();
                    shortenPath();
                    state_ = State::Path;
                    --pointer_;
                }
            }
            break;
        case State::RelativeSlash:
            if (!base_) return fail("relative URL without a base");
            if (special() && (c == '/' || c == '\\')) {
                state_ = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state_ = State::Authority;
            } else {
                url_.username = base_->username;
                url_.password = base_->password;
                url_.host = base_->host;
                url_.port = base_->port;
                state_ = State::Path;
                --pointer_;
            }
            break;
        case State::SpecialAuthoritySlashes:
            state_ = State::SpecialAuthorityIgnoreSlashes;
            if (c == '/' && at(pointer_ + 1) == '/')
                ++pointer_;
            else
                --pointer_;
            break;
        case State::SpecialAuthorityIgnoreSlashes:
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
            if (special()) {
                state_ = State::Path;
                if (c != '/' && c != '\\') --pointer_;
            } else if (!override_ && c == '?') {
                url_.query = "";
                state_ = State::Query;
            } else if (!override_ && c == '#') {
                url_.fragment = "";
                state_ = State::Fragment;
            } else if (c != kEof) {
                state_ = State::Path;
                if (c != '/') --pointer_;
            } else if (override_ && !url_.host) {
                url_.path.emplace_back();
            }
            break;
        case State::Path:
            path(c);
            break;
        case State::OpaquePath:
            if (c == '#') {
                url_.fragment = "";
                state_ = State::Fragment;
            } else if (c == ' ') {
                // A space before the query or fragment is encoded so that it
                // survives the trimming a later reparse would do.
                const auto rest = remaining();
                const bool beforeDelimiter = !rest.empty() && (rest[0] == '?' || rest[0] == '#');
                url_.opaquePath += beforeDelimiter ? "%20" : " ";
            } else if (c == '?') {
                url_.query = "";
                state_ = State::Query;
            } else if (c != kEof) {
                appendEncoded(url_.opaquePath, c, EncodeSet::C0Control);
            }
            break;
        case State::Query:
            if ((!override_ && c == '#') || c == kEof) {
                if (c == '#') {
                    url_.fragment = "";
                    state_ = State::Fragment;
                }
            } else {
                if (!url_.query) url_.query = "";
                appendEncoded(*url_.query, c,
                              special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
            }
            break;
        case State::Fragment:
            if (c != kEof) {
                if (!url_.fragment) url_.fragment = "";
                appendEncoded(*url_.fragment, c, EncodeSet::Fragment);
            }
            break;
        }
        PENSLY_TRY(r);
        if (done_) return ok();
        if (pointer_ >= size()) return ok();
    }
}

Result<void> Parser::schemeStart(char32_t c) {
    if (isAlpha(c)) {
        buffer_.push_back(static_cast<char>(lower(c)));
        state_ = State::Scheme;
    } else if (!override_) {
        state_ = State::NoScheme;
        --pointer_;
    } else {
        return fail("invalid scheme");
    }
    return ok();
}

Result<void> Parser::scheme(char32_t c) {
    if (isAlnum(c) || c == '+' || c == '-' || c == '.') {
        buffer_.push_back(static_cast<char>(lower(c)));
        return ok();
    }
    if (c == ':') {
        if (override_) {
            const bool urlSpecial = isSpecialScheme(url_.scheme);
            const bool bufferSpecial = isSpecialScheme(buffer_);
            if (urlSpecial != bufferSpecial) return done_ = true, ok();
            if ((!url_.username.empty() || !url_.password.empty() || url_.port) &&
                buffer_ == "file")
                return done_ = true, ok();
            if (url_.scheme == "file" && url_.host && url_.host->empty()) return done_ = true, ok();
        }
        url_.scheme = buffer_;
        if (override_) {
            if (url_.port && url_.port == defaultPort(url_.scheme)) url_.port.reset();
            done_ = true;
            return ok();
        }
        buffer_.clear();
        if (url_.scheme == "file") {
            state_ = State::File;
        } else if (special() && base_ && base_->scheme == url_.scheme) {
            state_ = State::SpecialRelativeOrAuthority;
        } else if (special()) {
            state_ = State::SpecialAuthoritySlashes;
        } else if (at(pointer_ + 1) == '/') {
            state_ = State::PathOrAuthority;
            ++pointer_;
        } else {
            url_.hasOpaquePath = true;
            url_.opaquePath.clear();
            url_.path.clear();
            state_ = State::OpaquePath;
        }
        return ok();
    }
    if (!override_) {
        buffer_.clear();
        state_ = State::NoScheme;
        pointer_ = -1;
        return ok();
    }
    return fail("invalid scheme");
}

Result<void> Parser::noScheme(char32_t c) {
    if (!base_ || (base_->hasOpaquePath && c != '#')) return fail("relative URL without a base");
    if (base_->hasOpaquePath && c == '#') {
        url_.scheme = base_->scheme;
        url_.hasOpaquePath = true;
        url_.opaquePath = base_->opaquePath;
        url_.path.clear();
        url_.query = base_->query;
        url_.fragment = "";
        state_ = State::Fragment;
    } else if (base_->scheme != "file") {
        state_ = State::Relative;
        --pointer_;
    } else {
        state_ = State::File;
        --pointer_;
    }
    return ok();
}

Result<void> Parser::authority(char32_t c) {
    if (c == '@') {
        if (atSignSeen_) buffer_.insert(0, "%40");
        atSignSeen_ = true;
        for (char32_t cp : utf8::decode(buffer_)) {
            if (cp == ':' && !passwordTokenSeen_) {
                passwordTokenSeen_ = true;
                continue;
            }
            appendEncoded(passwordTokenSeen_ ? url_.password : url_.username, cp,
                          EncodeSet::Userinfo);
        }
        buffer_.clear();
    } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (atSignSeen_ && buffer_.empty()) return fail("missing host");
        pointer_ -= static_cast<std::ptrdiff_t>(codePointCount(buffer_)) + 1;
        buffer_.clear();
        state_ = State::Host;
    } else {
        utf8::append(buffer_, c);
    }
    return ok();
}

Result<void> Parser::host(char32_t c) {
    if (override_ && url_.scheme == "file") {
        --pointer_;
        state_ = State::FileHost;
    } else if (c == ':' && !insideBrackets_) {
        if (buffer_.empty()) return fail("empty host");
        if (override_ == State::Hostname) return fail("port in hostname");
        PENSLY_TRY_ASSIGN(auto h, parseHost(buffer_, !special()));
        url_.host = std::move(h);
        buffer_.clear();
        state_ = State::Port;
    } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        --pointer_;
        if (special() && buffer_.empty()) return fail("empty host");
        if (override_ && buffer_.empty() &&
            (!url_.username.empty() || !url_.password.empty() || url_.port)) {
            done_ = true;
            return ok();
        }
        PENSLY_TRY_ASSIGN(auto h, parseHost(buffer_, !special()));
        url_.host = std::move(h);
        buffer_.clear();
        state_ = State::PathStart;
        if (override_) done_ = true;
    } else {
        if (c == '[') insideBrackets_ = true;
        if (c == ']') insideBrackets_ = false;
        utf8::append(buffer_, c);
    }
    return ok();
}

Result<void> Parser::port(char32_t c) {
    if (isDigit(c)) {
        buffer_.push_back(static_cast<char>(c));
        return ok();
    }
    if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\') || override_) {
        if (!buffer_.empty()) {
            std::uint32_t value = 0;
            for (char d : buffer_) {
                value = value * 10 + static_cast<std::uint32_t>(d - '0');
                if (value > 65535) return fail("invalid port number");
            }
            const auto p = static_cast<std::uint16_t>(value);
            if (p == defaultPort(url_.scheme))
                url_.port.reset();
            else
                url_.port = p;
            buffer_.clear();
            if (override_) {
                done_ = true;
                return ok();
            }
        }
        if (override_) return fail("invalid port number");
        state_ = State::PathStart;
        --pointer_;
        return ok();
    }
    return fail("invalid port number");
}

void Parser::file(char32_t c) {
    url_.scheme = "file";
    url_.host = "";
    if (c == '/' || c == '\\') {
        state_ = State::FileSlash;
    } else if (base_ && base_->scheme == "file") {
        url_.host = base_->host;
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
            url_.query = "";
            state_ = State::Query;
        } else if (c == '#') {
            url_.fragment = "";
            state_ = State::Fragment;
        } else if (c != kEof) {
            url_.query.reset();
            if (!startsWithWindowsDriveLetter(pointer_))
                shortenPath();
            else
                url_.path.clear();
            state_ = State::Path;
            --pointer_;
        }
    } else {
        state_ = State::Path;
        --pointer_;
    }
}

void Parser::fileSlash(char32_t c) {
    if (c == '/' || c == '\\') {
        state_ = State::FileHost;
        return;
    }
    if (base_ && base_->scheme == "file") {
        url_.host = base_->host;
        if (!startsWithWindowsDriveLetter(pointer_) && !base_->path.empty() &&
            isNormalizedWindowsDriveLetter(base_->path[0]))
            url_.path.push_back(base_->path[0]);
    }
    state_ = State::Path;
    --pointer_;
}

Result<void> Parser::fileHost(char32_t c) {
    if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --pointer_;
        if (!override_ && isWindowsDriveLetter(buffer_)) {
            // "file://C:/" is a path, not a host; the buffer carries over.
            state_ = State::Path;
        } else if (buffer_.empty()) {
            url_.host = "";
            if (override_) {
                done_ = true;
                return ok();
            }
            state_ = State::PathStart;
        } else {
            PENSLY_TRY_ASSIGN(auto h, parseHost(buffer_, false));
            if (h == "localhost") h.clear();
            url_.host = std::move(h);
            if (override_) {
                done_ = true;
                return ok();
            }
            buffer_.clear();
            state_ = State::PathStart;
        }
    } else {
        utf8::append(buffer_, c);
    }
    return ok();
}

void Parser::path(char32_t c) {
    const bool slash = c == '/' || (special() && c == '\\');
    if (c == kEof || slash || (!override_ && (c == '?' || c == '#'))) {
        if (isDoubleDot(buffer_)) {
            shortenPath();
            if (!slash) url_.path.emplace_back();
        } else if (isSingleDot(buffer_)) {
            if (!slash) url_.path.emplace_back();
        } else {
            if (url_.scheme == "file" && url_.path.empty() && isWindowsDriveLetter(buffer_))
                buffer_[1] = ':';
            url_.path.push_back(buffer_);
        }
        buffer_.clear();
        if (c == '?') {
            url_.query = "";
            state_ = State::Query;
        } else if (c == '#') {
            url_.fragment = "";
            state_ = State::Fragment;
        }
    } else {
        appendEncoded(buffer_, c, EncodeSet::Path);
    }
}

bool isC0OrSpace(char32_t c) {
    return c <= 0x20;
}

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
    Url url;
    Parser parser(preprocess(input, true), base, url, std::nullopt);
    PENSLY_TRY(parser.run());
    return url;
}

Result<void> parseWithOverride(std::string_view input, Url& url, State stateOverride) {
    if (stateOverride == State::OpaquePath && !url.hasOpaquePath) {
        url.hasOpaquePath = true;
        url.opaquePath.clear();
        url.path.clear();
    }
    Parser parser(preprocess(input, false), nullptr, url, stateOverride);
    return parser.run();
}

} // namespace pensly::url
