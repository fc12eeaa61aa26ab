// Hosts: domains (IDNA through ICU's UTS #46), IPv4 and IPv6 addresses and
// opaque hosts, parsed and serialized.
#include "base/ascii.h"
#include "base/url.h"
#include "base/url_internal.h"
#include "base/utf8.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pensly::url {
namespace {

// Past the end of the input.
constexpr char32_t kEof = 0xFFFFFFFF;

using ascii::isDigit;
using ascii::isHexDigit;
using detail::appendPercentByte;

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
        if (radix == 16 && isHexDigit(c)) digit = ascii::hexValue(c);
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
            value = value * 16 + static_cast<unsigned>(ascii::hexValue(at(p)));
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

namespace detail {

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

} // namespace detail

} // namespace pensly::url
