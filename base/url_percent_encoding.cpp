// Percent-encoded bytes: the encode sets, percent-encoding of code points
// (UTF-8 first) and percent-decoding of bytes.
//
// Step numbers in comments are those of the WHATWG URL Standard's
// percent-encoding algorithms.
#include "base/ascii.h"
#include "base/url.h"
#include "base/url_internal.h"
#include "base/utf8.h"

namespace pensly::url {

namespace detail {

// Percent-encode a byte.
void appendPercentByte(std::string& out, unsigned char b) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
}

// UTF-8 percent-encodes one code point with `set`: percent-encode after
// encoding, with UTF-8. Every set holds all non-ASCII code points (5.3.3), so
// a code point outside the set is one byte, appended as it is (5.3.4), and
// each byte of one inside it is percent-encoded (5.3.5).
void appendEncoded(std::string& out, char32_t c, EncodeSet set) {
    // 5.3.4.
    if (!inEncodeSet(c, set)) {
        utf8::append(out, c);
        return;
    }
    // 5.3.5.
    std::string bytes;
    utf8::append(bytes, c);
    for (char b : bytes)
        appendPercentByte(out, static_cast<unsigned char>(b));
}

} // namespace detail

using detail::appendEncoded;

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

// UTF-8 percent-encode a string: percent-encode after encoding, with UTF-8,
// one code point at a time.
std::string percentEncode(std::string_view input, EncodeSet set, bool spaceAsPlus) {
    // 3.
    std::string out;
    // 5.
    for (char32_t c : utf8::decode(input)) {
        // 5.3.1.
        if (spaceAsPlus && c == ' ')
            out.push_back('+');
        else
            appendEncoded(out, c, set);
    }
    // 6.
    return out;
}

// Percent-decode a string: the input is already UTF-8 bytes (1.), so it is
// percent-decoded as a byte sequence (2.), whose steps are numbered below.
std::string percentDecode(std::string_view input) {
    // 1.
    std::string out;
    out.reserve(input.size());
    // 2.
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto b = static_cast<unsigned char>(input[i]);
        // 2.3.
        if (b == '%' && i + 2 < input.size() &&
            ascii::isHexDigit(static_cast<unsigned char>(input[i + 1])) &&
            ascii::isHexDigit(static_cast<unsigned char>(input[i + 2]))) {
            // 2.3.1 and 2.3.2.
            out.push_back(
                static_cast<char>(ascii::hexValue(static_cast<unsigned char>(input[i + 1])) * 16 +
                                  ascii::hexValue(static_cast<unsigned char>(input[i + 2]))));
            // 2.3.3.
            i += 2;
        } else {
            // 2.1 and 2.2.
            out.push_back(static_cast<char>(b));
        }
    }
    // 3.
    return out;
}

} // namespace pensly::url
