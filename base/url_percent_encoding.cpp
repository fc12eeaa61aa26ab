// Percent-encoded bytes: the encode sets, percent-encoding of code points
// (UTF-8 first) and percent-decoding of bytes.
#include "base/ascii.h"
#include "base/url.h"
#include "base/url_internal.h"
#include "base/utf8.h"

namespace pensly::url {

namespace detail {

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
            ascii::isHexDigit(static_cast<unsigned char>(input[i + 1])) &&
            ascii::isHexDigit(static_cast<unsigned char>(input[i + 2]))) {
            out.push_back(
                static_cast<char>(ascii::hexValue(static_cast<unsigned char>(input[i + 1])) * 16 +
                                  ascii::hexValue(static_cast<unsigned char>(input[i + 2]))));
            i += 2;
        } else {
            out.push_back(static_cast<char>(b));
        }
    }
    return out;
}

} // namespace pensly::url
