/*
 * Unit tests for ASCII-only case folding, trimming and non-recursive replacement, and for the HTTP
 * token and field-value character checks, each driven by a table of inputs and expected results.
 */
#include "base/ascii.h"
#include "base/http_syntax.h"

#include <gtest/gtest.h>

namespace pensly {
namespace {

TEST(Ascii, FoldsAndTrimsOnlyAscii) {
    EXPECT_EQ(ascii::lower("Content-TYPE \xC3\x89"), "content-type \xC3\x89");
    EXPECT_TRUE(ascii::equalsIgnoreCase("%2E%2e", "%2e%2E"));
    EXPECT_FALSE(ascii::equalsIgnoreCase("\xC3\x89", "\xC3\xA9"));
    EXPECT_FALSE(ascii::equalsIgnoreCase("ab", "abc"));
    EXPECT_EQ(ascii::trim(" \t\r\nx y\n"), "x y");
    // The kOws set removes the leading space but keeps CR and LF, so it holds fewer characters
    // than the default set used in the line above.
    EXPECT_EQ(ascii::trim(" \r\n", ascii::kOws), "\r\n");
    EXPECT_EQ(ascii::trim("   "), "");
}

// The "aaa" row gives the worked count: each of three "a" becomes "aa", six in all, because the
// scan resumes after the inserted text; an empty "from" leaves the text untouched.
TEST(Ascii, ReplaceAllNeverSearchesInsertedText) {
    struct Case {
        std::string text, from, to, expected;
    } cases[] = {
        {"{{a}}/{{a}}", "{{a}}", "1", "1/1"},
        {"aaa", "a", "aa", "aaaaaa"},
        {"abc", "", "x", "abc"},
        {"abc", "d", "x", "abc"},
    };
    for (auto c : cases) {
        ascii::replaceAll(c.text, c.from, c.to);
        EXPECT_EQ(c.text, c.expected) << c.from;
    }
}

TEST(HttpHeader, CharacterRules) {
    struct Case {
        std::string_view text;
        bool token, fieldValue, asciiFieldValue;
    } cases[] = {
        {"Content-Type", true, true, true},
        {"a!#$%&'*+-.^_`|~z", true, true, true},
        {"", false, true, true},
        {"a b", false, true, true},
        {"a\tb", false, true, true},
        {"a:b", false, true, true},
        {"caf\xC3\xA9", false, true, false},
        {"a\x7F", false, false, false},
        {"a\r\nb", false, false, false},
        {std::string_view("a\0b", 3), false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(http::isToken(c.text), c.token) << testing::PrintToString(std::string(c.text));
        EXPECT_EQ(http::isFieldValue(c.text), c.fieldValue);
        EXPECT_EQ(http::isAsciiFieldValue(c.text), c.asciiFieldValue);
    }
}

} // namespace
} // namespace pensly
