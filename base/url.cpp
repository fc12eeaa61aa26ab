// The basic URL parser works on code points, so the UTF-8 input is decoded
// once (ill-formed sequences become U+FFFD) and every component is written
// back as UTF-8, percent-encoded with the set its state calls for.
#include "base/url.h"

#include "base/ascii.h"
#include "base/utf8.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstddef>

namespace pensly::url {
namespace {

constexpr char32_t kEof = 0xFFFFFFFF;

using ascii::isAlnum;
using ascii::isAlpha;
using ascii::isDigit;
using ascii::isHexDigit;
char32_t lower(char32_t c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char32_t>(c + 32) : c;
}
int hexValue(char32_t c) {
    if (isDigit(c)) return static_cast<int>(c - '0');
    return static_cast<int>(lower(c) - 'a') + 10;
}

void appendPercentByte(std::string& out, unsigned char b) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
}

// UTF-8 percent-encodes one code point with `set`.
void appendEncoded(std::string& out, char32_t c, EncodeSet set) {
    if (!inEncodeSet(c, set)) {
        utf8::append(out, c);
        return;
    }
    std::string bytes;
    utf8::append(bytes, c);
    for (char b : bytes)
        appendPercentByte(out, static_cast<unsigned char>(b));
}

bool isForbiddenHostCodePoint(char32_t c) {
    switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

bool isForbiddenDomainCodePoint(char32_t c) {
    return isForbiddenHostCodePoint(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::vector<std::string_view> splitOnDots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// IPv4 number parser. Values are capped well above 2^32 so that overlong
// inputs stay "too big" without overflowing.
std::optional<std::uint64_t> parseIpv4Number(std::string_view in) {
    if (in.empty()) return std::nullopt;
    int radix = 10;
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        in.remove_prefix(1);
        radix = 8;
    }
    if (in.empty()) return 0;
    std::uint64_t value = 0;
    for (char ch : in) {
        const auto c = static_cast<unsigned char>(ch);
        int digit = -1;
        if (radix == 16 && isHexDigit(c)) digit = hexValue(c);
        if (radix == 10 && isDigit(c)) digit = c - '0';
        if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        if (digit < 0) return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
    }
    return value;
}

bool endsInANumber(std::string_view in) {
    auto parts = splitOnDots(in);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(),
                                     [](char c) { return isDigit(static_cast<unsigned char>(c)); }))
        return true;
    return parseIpv4Number(last).has_value();
}

Result<std::uint32_t> parseIpv4(std::string_view in) {
    auto parts = splitOnDots(in);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parseIpv4Number(part);
        if (!n) return fail("invalid IPv4 address");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return fail("invalid IPv4 address");
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return fail("invalid IPv4 address");
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

std::string serializeIpv4(std::uint32_t address) {
    std::string out;
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((address >> (8 * i)) & 0xFF);
        if (i != 0) out.push_back('.');
    }
    return out;
}

Result<std::array<std::uint16_t, 8>> parseIpv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    std::size_t pieceIndex = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> char32_t {
        return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof;
    };
    const auto bad = [] { return fail("invalid IPv6 address"); };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return bad();
        p += 2;
        compress = ++pieceIndex;
    }
    while (at(p) != kEof) {
        if (pieceIndex == 8) return bad();
        if (at(p) == ':') {
            if (compress) return bad();
            ++p;
            compress = ++pieceIndex;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && isHexDigit(at(p))) {
            value = value * 16 + static_cast<unsigned>(hexValue(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return bad();
            p -= length;
            if (pieceIndex > 6) return bad();
            int numbersSeen = 0;
            while (at(p) != kEof) {
                std::optional<unsigned> ipv4Piece;
                if (numbersSeen > 0) {
                    if (at(p) == '.' && numbersSeen < 4)
                        ++p;
                    else
                        return bad();
                }
                if (!isDigit(at(p))) return bad();
                while (isDigit(at(p))) {
                    const unsigned number = at(p) - '0';
                    if (!ipv4Piece)
                        ipv4Piece = number;
                    else if (*ipv4Piece == 0)
                        return bad();
                    else
                        ipv4Piece = *ipv4Piece * 10 + number;
                    if (*ipv4Piece > 255) return bad();
                    ++p;
                }
                address[pieceIndex] =
                    static_cast<std::uint16_t>(address[pieceIndex] * 0x100 + *ipv4Piece);
                ++numbersSeen;
                if (numbersSeen == 2 || numbersSeen == 4) ++pieceIndex;
            }
            if (numbersSeen != 4) return bad();
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == kEof) return bad();
        } else if (at(p) != kEof) {
            return bad();
        }
        address[pieceIndex] = static_cast<std::uint16_t>(value);
        ++pieceIndex;
    }
    if (compress) {
        std::size_t swaps = pieceIndex - *compress;
        pieceIndex = 7;
        while (pieceIndex != 0 && swaps > 0) {
            std::swap(address[pieceIndex], address[*compress + swaps - 1]);
            --pieceIndex;
            --swaps;
        }
    } else if (pieceIndex != 8) {
        return bad();
    }
    return address;
}

std::string serializeIpv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is compressed.
    std::optional<std::size_t> compress;
    std::size_t bestLength = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > bestLength) {
            bestLength = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        unsigned v = address[i];
        do {
            piece.insert(piece.begin(), kHex[v & 0xF]);
            v >>= 4;
        } while (v != 0);
        out += piece;
        if (i != 7) out.push_back(':');
    }
    return out;
}

Result<std::string> parseOpaqueHost(std::string_view in) {
    for (char ch : in)
        if (isForbiddenHostCodePoint(static_cast<unsigned char>(ch)))
            return fail("invalid host character");
    std::string out;
    for (char ch : in) {
        const auto b = static_cast<unsigned char>(ch);
        if (inEncodeSet(b, EncodeSet::C0Control))
            appendPercentByte(out, b);
        else
            out.push_back(ch);
    }
    return out;
}

// The host parser. Returns the serialized host.
Result<std::string> parseHost(std::string_view in, bool isOpaque) {
    if (!in.empty() && in.front() == '[') {
        if (in.back() != ']' || in.size() < 2) return fail("invalid IPv6 address");
        PENSLY_TRY_ASSIGN(auto address, parseIpv6(in.substr(1, in.size() - 2)));
        return "[" + serializeIpv6(address) + "]";
    }
    if (isOpaque) return parseOpaqueHost(in);
    if (in.empty()) return fail("empty host");
    const std::string domain = utf8::encode(utf8::decode(percentDecode(in)));
    PENSLY_TRY_ASSIGN(auto ascii, domainToAscii(domain, false));
    if (endsInANumber(ascii)) {
        PENSLY_TRY_ASSIGN(auto ipv4, parseIpv4(ascii));
        return serializeIpv4(ipv4);
    }
    return ascii;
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

std::string pathSerialization(const Url& u) {
    if (u.hasOpaquePath) return u.opaquePath;
    std::string out;
    for (const auto& segment : u.path) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

// ICU 72, the system's, carries the IDNA mapping table of Unicode 15.0.
// Unicode 15.1 changed a few entries that hosts in the wild (and the
// conformance data) already rely on; they are applied here, before ICU sees
// the name. With a newer ICU these rewrites are no-ops.
std::string applyNewerIdnaMappings(std::string_view domain) {
    std::u32string out;
    for (char32_t c : utf8::decode(domain)) {
        switch (c) {
        case 0x1E9E: // capital sharp s: now mapped to U+00DF rather than "ss"
            out.push_back(0xDF);
            break;
        case 0x04C0: // Cyrillic palochka: now mapped to its lowercase form
            out.push_back(0x04CF);
            break;
        case 0x2183: // Roman numeral reversed one hundred
            out.push_back(0x2184);
            break;
        // CJK compatibility ideographs whose decompositions were corrected;
        // now mapped to them instead of disallowed.
        case 0x2F868:
            out.push_back(0x36FC);
            break;
        case 0x2F874:
            out.push_back(0x5F53);
            break;
        case 0x2F91F:
            out.push_back(0x243AB);
            break;
        case 0x2F95F:
            out.push_back(0x7AEE);
            break;
        case 0x2F9BF:
            out.push_back(0x45D7);
            break;
        // Mongolian vowel separator and the deprecated format controls: now
        // ignored (dropped) rather than disallowed.
        case 0x180E:
        case 0x206A:
        case 0x206B:
        case 0x206C:
        case 0x206D:
        case 0x206E:
        case 0x206F:
            break;
        default:
            out.push_back(c);
        }
    }
    return utf8::encode(out);
}

} // namespace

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

bool inEncodeSet(char32_t c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
    case EncodeSet::C0Control:
        return false;
    case EncodeSet::Fragment:
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
        return inEncodeSet(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
        return inEncodeSet(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' ||
               c == '}';
    case EncodeSet::Userinfo:
        return inEncodeSet(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
               c == '@' || (c >= '[' && c <= '^') || c == '|';
    case EncodeSet::Component:
        return inEncodeSet(c, EncodeSet::Userinfo) || (c >= '$' && c <= '&') || c == '+' ||
               c == ',';
    case EncodeSet::FormUrlencoded:
        return inEncodeSet(c, EncodeSet::Component) || c == '!' || (c >= '\'' && c <= ')') ||
               c == '~';
    }
    return true;
}

std::string percentEncode(std::string_view input, EncodeSet set, bool spaceAsPlus) {
    std::string out;
    for (char32_t c : utf8::decode(input)) {
        if (spaceAsPlus && c == ' ')
            out.push_back('+');
        else
            appendEncoded(out, c, set);
    }
    return out;
}

std::string percentDecode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto b = static_cast<unsigned char>(input[i]);
        if (b == '%' && i + 2 < input.size() &&
            isHexDigit(static_cast<unsigned char>(input[i + 1])) &&
            isHexDigit(static_cast<unsigned char>(input[i + 2]))) {
            out.push_back(
                static_cast<char>(hexValue(static_cast<unsigned char>(input[i + 1])) * 16 +
                                  hexValue(static_cast<unsigned char>(input[i + 2]))));
            i += 2;
        } else {
            out.push_back(static_cast<char>(b));
        }
    }
    return out;
}

Result<std::string> domainToAscii(std::string_view domain, bool beStrict) {
    std::string result;
    const bool ascii = std::all_of(domain.begin(), domain.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!beStrict && ascii) {
        // ASCII input only needs lowercasing; labels already in Punycode are
        // kept as written, which is how the conformance data and the engines
        // that host our pages treat them.
        result.reserve(domain.size());
        for (char c : domain)
            result.push_back(ascii::lower(c));
    } else {
        UErrorCode status = U_ZERO_ERROR;
        // UTS #46 instances are immutable once opened and safe to share.
        static UIDNA* const lenient = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        status = U_ZERO_ERROR;
        static UIDNA* const strict =
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_USE_STD3_RULES,
                            &status);
        UIDNA* idna = beStrict ? strict : lenient;
        if (idna == nullptr) return fail("invalid international domain name");
        const std::string name = applyNewerIdnaMappings(domain);
        result.resize(name.size() * 4 + 64);
        for (int attempt = 0; attempt < 2; ++attempt) {
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            status = U_ZERO_ERROR;
            const int32_t n = uidna_nameToASCII_UTF8(
                idna, name.data(), static_cast<int32_t>(name.size()), result.data(),
                static_cast<int32_t>(result.size()), &info, &status);
            if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
                result.resize(static_cast<std::size_t>(n) + 1);
                continue;
            }
            if (U_FAILURE(status)) return fail("invalid international domain name");
            // Hyphen placement is never checked; DNS lengths only when strict.
            std::uint32_t ignored =
                UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
            if (!beStrict)
                ignored |= UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                           UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
            if ((info.errors & ~ignored) != 0) return fail("invalid international domain name");
            result.resize(static_cast<std::size_t>(n));
            break;
        }
    }
    if (result.empty()) return fail("invalid international domain name");
    for (char c : result)
        if (isForbiddenDomainCodePoint(static_cast<unsigned char>(c)))
            return fail("invalid domain character");
    return result;
}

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
