// Hosts: domains (IDNA through ICU's UTS #46), IPv4 and IPv6 addresses and
// opaque hosts, parsed and serialized.
//
// Step numbers in comments are those of the WHATWG URL Standard's host
// algorithms. Validation errors are not recorded, so the steps that only
// report one have no code.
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
// inputs stay "too big" without overflowing. The validation error flag (2.,
// 4.1 and 5.1) is not kept, so only the number is returned (9.).
std::optional<std::uint64_t> parseIpv4Number(std::string_view in) {
    // 1.
    if (in.empty()) return std::nullopt;
    // 3.
    int radix = 10;
    // 4.
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        // 4.2 and 4.3.
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        // 5.2 and 5.3.
        in.remove_prefix(1);
        radix = 8;
    }
    // 6.
    if (in.empty()) return 0;
    // 7 and 8 in one pass: each digit is checked as it is added.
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

// The ends in a number checker.
bool endsInANumber(std::string_view in) {
    // 1.
    auto parts = splitOnDots(in);
    // 2.
    if (parts.back().empty()) {
        // 2.1.
        if (parts.size() == 1) return false;
        // 2.2.
        parts.pop_back();
    }
    // 3.
    const std::string_view last = parts.back();
    // 4.
    if (!last.empty() && std::all_of(last.begin(), last.end(),
                                     [](char c) { return isDigit(static_cast<unsigned char>(c)); }))
        return true;
    // 5 and 6.
    return parseIpv4Number(last).has_value();
}

// The IPv4 parser.
Result<std::uint32_t> parseIpv4(std::string_view in) {
    // 1.
    auto parts = splitOnDots(in);
    // 2.2.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    // 3.
    if (parts.size() > 4) return fail("invalid IPv4 address");
    // 4.
    std::vector<std::uint64_t> numbers;
    // 5.
    for (auto part : parts) {
        // 5.1 and 5.2.
        auto n = parseIpv4Number(part);
        if (!n) return fail("invalid IPv4 address");
        // 5.4.
        numbers.push_back(*n);
    }
    // 7.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return fail("invalid IPv4 address");
    // 8.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return fail("invalid IPv4 address");
    // 9 to 12: the last number, plus each of the others shifted into its
    // byte; the counter is the index.
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        ipv4 += numbers[i] << (8 * (3 - i));
    // 13.
    return static_cast<std::uint32_t>(ipv4);
}

// The IPv4 serializer. Its loop (3.) prepends the low byte first; writing
// from the high byte down and appending gives the same text.
std::string serializeIpv4(std::uint32_t address) {
    std::string out;
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((address >> (8 * i)) & 0xFF);
        if (i != 0) out.push_back('.');
    }
    return out;
}

// The IPv6 parser; p is the pointer and at(p) is c.
Result<std::array<std::uint16_t, 8>> parseIpv6(std::string_view in) {
    // 1.
    std::array<std::uint16_t, 8> address{};
    // 2.
    std::size_t pieceIndex = 0;
    // 3.
    std::optional<std::size_t> compress;
    // 4.
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> char32_t {
        return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof;
    };
    const auto bad = [] { return fail("invalid IPv6 address"); };
    // 5.
    if (at(p) == ':') {
        // 5.1.
        if (at(p + 1) != ':') return bad();
        // 5.2.
        p += 2;
        // 5.3.
        compress = ++pieceIndex;
    }
    // 6.
    while (at(p) != kEof) {
        // 6.1.
        if (pieceIndex == 8) return bad();
        // 6.2.
        if (at(p) == ':') {
            // 6.2.1.
            if (compress) return bad();
            // 6.2.2.
            ++p;
            compress = ++pieceIndex;
            continue;
        }
        // 6.3.
        unsigned value = 0;
        std::size_t length = 0;
        // 6.4.
        while (length < 4 && isHexDigit(at(p))) {
            value = value * 16 + static_cast<unsigned>(ascii::hexValue(at(p)));
            ++p;
            ++length;
        }
        // 6.5.
        if (at(p) == '.') {
            // 6.5.1.
            if (length == 0) return bad();
            // 6.5.2.
            p -= length;
            // 6.5.3.
            if (pieceIndex > 6) return bad();
            // 6.5.4.
            int numbersSeen = 0;
            // 6.5.5.
            while (at(p) != kEof) {
                // 6.5.5.1.
                std::optional<unsigned> ipv4Piece;
                // 6.5.5.2.
                if (numbersSeen > 0) {
                    if (at(p) == '.' && numbersSeen < 4)
                        ++p;
                    else
                        return bad();
                }
                // 6.5.5.3.
                if (!isDigit(at(p))) return bad();
                // 6.5.5.4.
                while (isDigit(at(p))) {
                    // 6.5.5.4.1.
                    const unsigned number = at(p) - '0';
                    // 6.5.5.4.2.
                    if (!ipv4Piece)
                        ipv4Piece = number;
                    else if (*ipv4Piece == 0)
                        return bad();
                    else
                        ipv4Piece = *ipv4Piece * 10 + number;
                    // 6.5.5.4.3.
                    if (*ipv4Piece > 255) return bad();
                    // 6.5.5.4.4.
                    ++p;
                }
                // 6.5.5.5.
                address[pieceIndex] =
                    static_cast<std::uint16_t>(address[pieceIndex] * 0x100 + *ipv4Piece);
                // 6.5.5.6.
                ++numbersSeen;
                // 6.5.5.7.
                if (numbersSeen == 2 || numbersSeen == 4) ++pieceIndex;
            }
            // 6.5.6.
            if (numbersSeen != 4) return bad();
            // 6.5.7.
            break;
        }
        // 6.6 (6.5 always leaves the loop, so no "otherwise" is needed).
        if (at(p) == ':') {
            // 6.6.1.
            ++p;
            // 6.6.2.
            if (at(p) == kEof) return bad();
        } else if (at(p) != kEof) {
            // 6.7.
            return bad();
        }
        // 6.8.
        address[pieceIndex] = static_cast<std::uint16_t>(value);
        // 6.9.
        ++pieceIndex;
    }
    // 7.
    if (compress) {
        // 7.1.
        std::size_t swaps = pieceIndex - *compress;
        // 7.2.
        pieceIndex = 7;
        // 7.3.
        while (pieceIndex != 0 && swaps > 0) {
            std::swap(address[pieceIndex], address[*compress + swaps - 1]);
            --pieceIndex;
            --swaps;
        }
    } else if (pieceIndex != 8) {
        // 8.
        return bad();
    }
    // 9.
    return address;
}

// The IPv6 serializer.
std::string serializeIpv6(const std::array<std::uint16_t, 8>& address) {
    // 2 and 3: the first longest run of two or more zero pieces is
    // compressed; a run must beat the best so far, so the first one wins.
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
    // 1.
    std::string out;
    // 4.
    bool ignore0 = false;
    // 5.
    for (std::size_t i = 0; i < 8; ++i) {
        // 5.1.
        if (ignore0 && address[i] == 0) continue;
        // 5.2.
        ignore0 = false;
        // 5.3.
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        // 5.4: the shortest lowercase hexadecimal form.
        std::string piece;
        unsigned v = address[i];
        do {
            piece.insert(piece.begin(), kHex[v & 0xF]);
            v >>= 4;
        } while (v != 0);
        out += piece;
        // 5.5.
        if (i != 7) out.push_back(':');
    }
    // 6.
    return out;
}

// The opaque-host parser. It reads the UTF-8 bytes: the forbidden host code
// points are all ASCII, and every byte of a non-ASCII code point is in the C0
// control percent-encode set, so this matches working on code points.
Result<std::string> parseOpaqueHost(std::string_view in) {
    // 1.
    for (char ch : in)
        if (isForbiddenHostCodePoint(static_cast<unsigned char>(ch)))
            return fail("invalid host character");
    // 4.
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

// Domain to ASCII.
Result<std::string> domainToAscii(std::string_view domain, bool beStrict) {
    std::string result;
    const bool ascii = std::all_of(domain.begin(), domain.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!beStrict && ascii) {
        // 1, shortened.
        // ASCII input only needs lowercasing; labels already in Punycode are
        // kept as written, which is how the conformance data and the engines
        // that host our pages treat them.
        result.reserve(domain.size());
        for (char c : domain)
            result.push_back(ascii::lower(c));
    } else {
        // 1: UTS #46 ToASCII with CheckHyphens false, CheckBidi and
        // CheckJoiners true, UseSTD3ASCIIRules and VerifyDnsLength set to
        // beStrict, and nontransitional processing.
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
            // 2, with the error check below.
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
    // The result may be neither empty nor hold a forbidden domain code point.
    // Those are failures when not strict; strict ToASCII already guarantees
    // both, so checking always costs nothing.
    if (result.empty()) return fail("invalid international domain name");
    for (char c : result)
        if (isForbiddenDomainCodePoint(static_cast<unsigned char>(c)))
            return fail("invalid domain character");
    return result;
}

namespace detail {

// The host parser. Returns the serialized host: each address goes through
// the host serializer at once.
Result<std::string> parseHost(std::string_view in, bool isOpaque) {
    // 1.
    if (!in.empty() && in.front() == '[') {
        // 1.1.
        if (in.back() != ']' || in.size() < 2) return fail("invalid IPv6 address");
        // 1.2.
        PENSLY_TRY_ASSIGN(auto address, parseIpv6(in.substr(1, in.size() - 2)));
        return "[" + serializeIpv6(address) + "]";
    }
    // 2.
    if (isOpaque) return parseOpaqueHost(in);
    // 3: callers never pass an empty domain; a clear error all the same.
    if (in.empty()) return fail("empty host");
    // 4: UTF-8 decode without BOM (ill-formed bytes become U+FFFD), kept as
    // UTF-8.
    const std::string domain = utf8::encode(utf8::decode(percentDecode(in)));
    // 5 and 6.
    PENSLY_TRY_ASSIGN(auto ascii, domainToAscii(domain, false));
    // 7.
    if (endsInANumber(ascii)) {
        PENSLY_TRY_ASSIGN(auto ipv4, parseIpv4(ascii));
        return serializeIpv4(ipv4);
    }
    // 8.
    return ascii;
}

} // namespace detail

} // namespace pensly::url
