#include "base/utf8.h"

#include <gtest/gtest.h>

namespace pensly::utf8 {
namespace {

// Each ill-formed part is the longest prefix of a possible sequence; the
// byte that breaks it starts something new.
TEST(Utf8, DecodingReplacesEachMaximalIllFormedPart) {
    struct Case {
        std::string_view bytes;
        std::u32string codePoints;
    } cases[] = {
        {"", U""},
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00E9\u20AC\U0001F600"},
        {"\xE2\x82", U"\uFFFD"}, // cut short: one part
        {"\xE2\x82"
         "a",
         U"\uFFFDa"},                                      // broken by an ASCII byte
        {"\xC0\xAF", U"\uFFFD\uFFFD"},                     // overlong lead: every byte alone
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},           // a surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\xF0\x9F\x98", U"\uFFFD"},
        {"\x80\xBF", U"\uFFFD\uFFFD"},
        {"\xFF", U"\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.bytes), c.codePoints) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(lossy(c.bytes), encode(c.codePoints));
        bool wellFormed = c.codePoints.find(kReplacement) == std::u32string::npos;
        EXPECT_EQ(isValid(c.bytes), wellFormed);
        EXPECT_EQ(decodeStrict(c.bytes).has_value(), wellFormed);
    }
}

TEST(Utf8, EncodingRoundTripsAtTheLengthBoundaries) {
    for (char32_t c :
         {U'\0', U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000', U'\U0010FFFF'}) {
        std::string bytes = encode(std::u32string(1, c));
        EXPECT_EQ(decodeStrict(bytes), std::u32string(1, c)) << static_cast<unsigned>(c);
    }
}

} // namespace
} // namespace pensly::utf8
