/*
 * Tests semantic version parsing, printing and ordering. Valid texts must split into major, minor,
 * patch, pre-release and build identifiers and print back unchanged; invalid ones must yield a
 * specific message. Ordering tests walk chains that must be strictly ascending and check compare,
 * the < and > operators, differs and equality, with build metadata taking part in the order.
 */
#include "base/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pensly {
namespace {

// Parses text the test expects to be valid; on failure it records a non-fatal failure and returns
// a default Version so the calling loop keeps going.
Version v(std::string_view text) {
    auto r = Version::parse(text);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message);
    return r ? *r : Version{};
}

TEST(SemverParse, ValidTextsRoundTrip) {
    struct Case {
        const char* text;
        std::uint64_t major, minor, patch;
        std::vector<std::string> pre, build;
    };
    // Version numbers are unsigned 64-bit, so UINT64_MAX is the largest accepted major. Leading
    // zeros are allowed in build identifiers and in alphanumeric pre-release identifiers such as
    // "0A", and an identifier may be a lone "-", as in "1.0.0--".
    const Case cases[] = {
        {"0.0.0", 0, 0, 0, {}, {}},
        {"0.1.0", 0, 1, 0, {}, {}},
        {"1.2.3-rc.1", 1, 2, 3, {"rc", "1"}, {}},
        {"1.2.3+build.007", 1, 2, 3, {}, {"build", "007"}},
        {"1.2.3-alpha-1.0+x-y.01", 1, 2, 3, {"alpha-1", "0"}, {"x-y", "01"}},
        {"1.0.0--", 1, 0, 0, {"-"}, {}},
        {"18446744073709551615.0.0", UINT64_MAX, 0, 0, {}, {}},
        {"1.0.0-0A.is.legal", 1, 0, 0, {"0A", "is", "legal"}, {}},
    };
    for (const auto& c : cases) {
        auto r = Version::parse(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().message;
        EXPECT_EQ(r->major, c.major) << c.text;
        EXPECT_EQ(r->minor, c.minor) << c.text;
        EXPECT_EQ(r->patch, c.patch) << c.text;
        EXPECT_EQ(r->pre, c.pre) << c.text;
        EXPECT_EQ(r->build, c.build) << c.text;
        EXPECT_EQ(r->text(), c.text);
    }
}

TEST(SemverParse, InvalidTextsGiveMessages) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"", "empty string, expected a semver version"},
        {"1", "unexpected end of input after major version number"},
        {"1.2", "unexpected end of input after minor version number"},
        {"1.2.", "unexpected end of input while parsing patch version number"},
        {"v1.2.3", "unexpected character 'v' while parsing major version number"},
        {"01.2.3", "invalid leading zero in major version number"},
        {"1.02.3", "invalid leading zero in minor version number"},
        {"1.2.03", "invalid leading zero in patch version number"},
        {"1.2.3-01", "invalid leading zero in pre-release identifier"},
        {"1.2.3-", "empty identifier segment in pre-release"},
        {"1.2.3-a..b", "empty identifier segment in pre-release"},
        {"1.2.3+", "empty identifier segment in build metadata"},
        {"1.2.3+a.", "empty identifier segment in build metadata"},
        {"1.2.3-a_b", "unexpected character '_' after pre-release identifier"},
        {"1.2.3 ", "unexpected character ' ' after patch version number"},
        {"1.2.3+a+b", "unexpected character '+' after build metadata"},
        {"1.2.3.4", "unexpected character '.' after patch version number"},
        {"18446744073709551616.0.0", "value of major version number exceeds the 64-bit limit"},
        {"1.2.3-\xC3\xA9", "unexpected character byte 0xC3 in pre-release"},
    };
    for (const auto& c : cases) {
        auto r = Version::parse(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
    }
}

// Each row is strictly ascending.
TEST(SemverOrder, AscendingChains) {
    const std::vector<std::vector<const char*>> chains = {
        // SemVer 2.0.0's own example, then the release.
        {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
         "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"},
        // Numeric parts compare as numbers.
        {"0.9.9", "0.10.0", "1.0.0", "1.0.10", "1.1.0", "2.0.0", "10.0.0"},
        // Build metadata: none lowest, digits by value, then fewer leading zeros.
        {"0.1.0", "0.1.0+1", "0.1.0+01", "0.1.0+001", "0.1.0+2", "0.1.0+10", "0.1.0+a", "0.1.0+b",
         "0.1.0+b.0"},
        // Digits below non-digits; ASCII among non-digits ("-" < "0" < "A" < "a").
        {"1.0.0+99999999999999999999999", "1.0.0+-", "1.0.0+0a", "1.0.0+A", "1.0.0+a"},
        // Pre-release decides before build metadata.
        {"1.0.0-rc.1+zzz", "1.0.0-rc.2+aaa", "1.0.0+0"},
        // Huge numeric pre-release identifiers still compare by value.
        {"1.0.0-9", "1.0.0-10", "1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000"},
    };
    for (const auto& chain : chains) {
        // Only neighbours are compared; both operators and differs are checked for each pair so a
        // mistake in either direction shows.
        for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
            Version a = v(chain[i]), b = v(chain[i + 1]);
            EXPECT_TRUE(a < b) << chain[i] << " < " << chain[i + 1];
            EXPECT_TRUE(b > a) << chain[i + 1] << " > " << chain[i];
            EXPECT_TRUE(differs(a, b));
        }
        // Each version must also compare equal to a second parse of itself.
        for (const char* t : chain)
            EXPECT_EQ(compare(v(t), v(t)), std::strong_ordering::equal);
    }
}

TEST(SemverOrder, UpdaterDecisionsAgainstCurrentVersion) {
    const Version current = v("0.1.0");
    struct Case {
        const char* release;
        bool newer;
        bool differs;
    };
    // Build metadata makes a release newer: "0.1.0+1" and "0.1.0+0" rank above 0.1.0 while a
    // pre-release of it ranks below, and differs is true for every row but the identical one.
    const Case cases[] = {
        {"0.1.0", false, false}, {"0.1.0+1", true, true}, {"0.1.0-rc.1", false, true},
        {"0.2.0", true, true},   {"0.0.9", false, true},  {"0.1.1-alpha", true, true},
        {"1.0.0", true, true},   {"0.1.0+0", true, true},
    };
    for (const auto& c : cases) {
        Version r = v(c.release);
        EXPECT_EQ(r > current, c.newer) << c.release;
        EXPECT_EQ(differs(r, current), c.differs) << c.release;
    }
}

TEST(SemverOrder, EqualityOnlyWhenAllPartsEqual) {
    // Build metadata never ties unless identical, so the order is total.
    EXPECT_NE(compare(v("1.0.0+1"), v("1.0.0+01")), std::strong_ordering::equal);
    EXPECT_EQ(v("1.0.0+1.a"), v("1.0.0+1.a"));
    EXPECT_FALSE(differs(v("1.0.0-x.1+b.2"), v("1.0.0-x.1+b.2")));
    // An extra build identifier makes versions differ even when the shared identifiers match.
    EXPECT_TRUE(differs(v("1.0.0+b"), v("1.0.0+b.0")));
}

} // namespace
} // namespace pensly
