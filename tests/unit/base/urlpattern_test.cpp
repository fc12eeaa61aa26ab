// URL patterns: the conformance data, the product's remote-origin patterns,
// and the ECMAScript-to-PCRE2 translation where the two engines disagree.
#include "base/urlpattern.h"
#include "tools/conformance/urlpattern_conformance.h"

// The code unit width must be set before including pcre2.h to select the 8-bit API that
// ecmaMatches uses.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace pensly::urlpattern {
namespace {

// Reports each failed entry of the conformance data as its own failure, so one run shows all of
// them.
TEST(UrlPatternConformance, EveryEntryOfTheDataFile) {
    const std::filesystem::path file =
        std::filesystem::path(PENSLY_WPT_DIR) / "urlpatterntestdata.json";
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << "conformance data not found at " << file;
    std::stringstream text;
    text << in.rdbuf();
    // An error here stops the test; otherwise each outcome carries a description and a failure
    // text that is empty when the entry passed.
    auto outcomes = conformance::runUrlPatternConformance(text.str());
    ASSERT_TRUE(outcomes) << outcomes.error().message;
    // An empty outcome list would let the loop pass without checking anything.
    ASSERT_FALSE(outcomes->empty());
    for (const auto& outcome : *outcomes)
        if (!outcome.failure.empty())
            ADD_FAILURE() << outcome.description << ": " << outcome.failure;
}

struct RemoteCase {
    const char* pattern;
    const char* url;
    bool accepted;
};

// Remote patterns must admit only their own scheme, host and port: the default port 443 counts as
// no port, user and password are ignored, and a host that merely begins with the pattern's host,
// or a path that contains its text, is refused. Text that does not parse as a URL, the empty
// string included, is refused rather than reported as an error.
TEST(RemotePattern, AdmitsExactlyItsOrigin) {
    const RemoteCase cases[] = {
        {"https://pensly.app/*", "https://pensly.app/notes?x#y", true},
        {"https://pensly.app/*", "https://pensly.app/", true},
        {"https://pensly.app/*", "https://pensly.app", true},
        {"https://pensly.app/*", "https://pensly.app:443/notes", true},
        {"https://pensly.app/*", "https://user:pw@pensly.app/notes", true},
        {"https://pensly.app/*", "http://pensly.app/notes", false},
        {"https://pensly.app/*", "https://pensly.app:8443/notes", false},
        {"https://pensly.app/*", "https://evil.example/", false},
        {"https://pensly.app/*", "https://pensly.app.evil.example/notes", false},
        {"https://pensly.app/*", "https://evil.example/https://pensly.app/", false},
        {"https://pensly.app/*", "not a url", false},
        {"https://pensly.app/*", "", false},
        {"http://localhost:3001/*", "http://localhost:3001/notes", true},
        {"http://localhost:3001/*", "http://localhost:3001/", true},
        {"http://localhost:3001/*", "http://localhost:3002/notes", false},
        {"http://localhost:3001/*", "http://localhost/notes", false},
        {"http://localhost:3001/*", "https://localhost:3001/notes", false},
        // Completion: a missing, empty or "/" pathname and a missing or
        // empty search or hash admit anything.
        {"https://pensly.app", "https://pensly.app/deep/path?q#h", true},
        {"https://pensly.app/", "https://pensly.app/notes", true},
        {"https://pensly.app/?#", "https://pensly.app/notes?a=1#top", true},
        // An explicit component still restricts.
        {"https://pensly.app/notes", "https://pensly.app/notes?x#y", true},
        {"https://pensly.app/notes", "https://pensly.app/other", false},
        {"https://pensly.app/*\\?mode=edit", "https://pensly.app/n?mode=edit", true},
        {"https://pensly.app/*\\?mode=edit", "https://pensly.app/n?mode=view", false},
        // After "*" a "?" is a modifier, not the start of the search.
        {"https://pensly.app/*?mode=edit", "https://pensly.app/n?mode=edit", false},
    };
    // Every pattern here must compile, so a failure stops the test instead of showing up as a
    // false refusal.
    for (const auto& c : cases) {
        auto pattern = compileRemotePattern(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error().message;
        EXPECT_EQ(acceptsUrl(*pattern, c.url), c.accepted) << c.pattern << " vs " << c.url;
    }
}

TEST(RemotePattern, CompletedComponents) {
    auto pattern = compileRemotePattern("https://pensly.app/*");
    ASSERT_TRUE(pattern) << pattern.error().message;
    EXPECT_EQ(pattern->protocol(), "https");
    EXPECT_EQ(pattern->hostname(), "pensly.app");
    EXPECT_EQ(pattern->port(), "");
    EXPECT_EQ(pattern->pathname(), "/*");
    EXPECT_EQ(pattern->search(), "*");
    EXPECT_EQ(pattern->hash(), "*");
    EXPECT_FALSE(pattern->hasRegExpGroups());
}

// Each must fail to compile: no scheme, only a path, an unclosed group, a repeated group name, a
// space in the host, and a port above 65535.
TEST(RemotePattern, RefusesPatternsThatDoNotCompile) {
    for (const char* bad :
         {"pensly.app/*", "/notes/*", "https://pensly.app/(", "https://pensly.app/:a/:a",
          "https://bad host/*", "https://pensly.app:99999/*"}) {
        EXPECT_FALSE(compileRemotePattern(bad)) << bad;
    }
}

// exec returns an outer error for a failed run and an inner empty value for no match; each
// component result maps group names to optional values.
TEST(UrlPatternMatch, GroupsAndInputs) {
    auto pattern = UrlPattern::create("https://:sub.example.com/books/:id(\\d+)/:rest*");
    ASSERT_TRUE(pattern) << pattern.error().message;
    // The custom "\d+" group makes the pattern need regular expressions, unlike plain wildcards.
    EXPECT_TRUE(pattern->hasRegExpGroups());
    auto r = pattern->exec("https://shop.example.com/books/42");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->has_value());
    const MatchResult& m = **r;
    ASSERT_EQ(m.inputs.size(), 1u);
    EXPECT_EQ(std::get<std::string>(m.inputs[0]), "https://shop.example.com/books/42");
    EXPECT_EQ(m.hostname.group("sub")->value_or("?"), "shop");
    EXPECT_EQ(m.pathname.group("id")->value_or("?"), "42");
    // group returns null for a name the pattern lacks and an empty optional for a group that
    // exists but took no text, as with ":rest*" when the path ends after "42".
    ASSERT_NE(m.pathname.group("rest"), nullptr);
    EXPECT_FALSE(m.pathname.group("rest")->has_value()); // optional group, not matched
    EXPECT_EQ(m.pathname.group("nope"), nullptr);

    // A non-digit before "42" fails "\d+", which is a clean no-match, not an error.
    auto none = pattern->exec("https://shop.example.com/books/x42");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    // A dictionary input together with a base URL is refused, so match yields a falsy result.
    Init withBase;
    withBase.pathname = "/books/7";
    EXPECT_FALSE(pattern->match(Input(withBase), std::string_view("https://a.example.com")))
        << "a dictionary input with a base URL is a TypeError";
}

// Four threads each run exec 200 times on a copy of one compiled pattern with distinct values and
// check both groups, so 800 runs in total must all return the right captures.
TEST(UrlPatternMatch, SharedAcrossThreads) {
    auto pattern = UrlPattern::create("https://example.com/:a/:b(\\d+)");
    ASSERT_TRUE(pattern) << pattern.error().message;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The pattern is captured by value, giving each thread its own copy; wrong is captured by
        // reference and is atomic since every thread increments it.
        threads.emplace_back([copy = *pattern, t, &wrong] {
            for (int i = 0; i < 200; ++i) {
                const std::string a = "t" + std::to_string(t);
                const std::string b = std::to_string(i);
                auto r = copy.exec("https://example.com/" + a + "/" + b);
                if (!r || !r->has_value() || (*r)->pathname.group("a")->value_or("") != a ||
                    (*r)->pathname.group("b")->value_or("") != b)
                    ++wrong;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(UrlPatternMatch, RunawayBacktrackingEndsAsAnError) {
    // Thirty adjacent wildcards against a path that almost matches: without a
    // step limit this backtracks for longer than anyone would wait.
    auto pattern = UrlPattern::create("https://example.com/" + std::string(30, '*') + "x");
    ASSERT_TRUE(pattern) << pattern.error().message;
    // The trailing "b" means the pattern's final "x" can never end the path, so every split of the
    // sixty "a" among the wildcards is tried before failing.
    const std::string url = "https://example.com/" + std::string(60, 'a') + "xb";
    auto r = pattern->exec(url);
    // Either outcome is accepted: a finished search with no match, or an error from the step
    // limit; acceptsUrl must refuse the URL in both cases.
    if (r) {
        EXPECT_FALSE(r->has_value());
    } else {
        EXPECT_NE(r.error().message.find("URL pattern matching failed"), std::string::npos)
            << r.error().message;
    }
    EXPECT_FALSE(acceptsUrl(*pattern, url));
    // Ending the path in "x" lets the match succeed, showing the limit does not reject a URL that
    // matches.
    auto plain = pattern->exec("https://example.com/" + std::string(60, 'a') + "x");
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_TRUE(plain->has_value()) << "a URL that matches still matches";
}

// Compiles an ECMAScript expression through the translation and reports
// whether it matches the whole of `subject`, or an error.
Result<bool> ecmaMatches(std::string_view source, std::string_view subject, bool ignoreCase) {
    auto translated = detail::translateRegExp(source, ignoreCase);
    if (!translated) return std::unexpected(translated.error());
    int code = 0;
    PCRE2_SIZE offset = 0;
    // UTF reads pattern and subject as UTF-8, UCP gives Unicode meanings to properties, and
    // MATCH_UNSET_BACKREF lets a reference to a group that took no part match empty text, as
    // "(?:(a)|b)\1" on "b" requires.
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_UNSET_BACKREF;
    if (ignoreCase) flags |= PCRE2_CASELESS;
    pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated->pcre2.data()),
                                   translated->pcre2.size(), flags, &code, &offset, nullptr);
    // The compile error code and offset are filled in but not reported; the message shows the
    // translated text instead.
    if (!re) return fail("pcre2 refused: " + translated->pcre2);
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(re, nullptr);
    // The match is unanchored from offset 0, so the cases rely on "^" and "$" to test the whole
    // subject, and "\bx" may match later in the text.
    int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                         data, nullptr);
    pcre2_match_data_free(data);
    pcre2_code_free(re);
    // Any negative return, whether no match or a matching error, is reported as false.
    return rc >= 0;
}

// One row: an ECMAScript source, a UTF-8 subject, whether ignoreCase is on, and the expected
// outcome.
struct EcmaCase {
    const char* source;
    const char* subject;
    bool ignoreCase;
    bool matches;
};

TEST(RegExpTranslation, KeepsEcmaScriptMeanings) {
    // Rows check, feature by feature, that each construct keeps its ECMAScript meaning after
    // translation, including 'v'-flag set operations such as "--" and "&&" and string literals in
    // \q{}.
    const EcmaCase cases[] = {
        // \d \w \s are ASCII (\s: ECMAScript white space and line terminators).
        {"^\\d$", "7", false, true},
        {"^\\d$", "\u0663", false, false},
        {"^\\w$", "\u00e9", false, false},
        {"^\\s$", "\u00a0", false, true},
        {"^\\s$", "\u2028", false, true},
        {"^\\S$", "x", false, true},
        // '.' is one code point other than a line terminator; '$' is the end.
        {"^.$", "\u00e9", false, true},
        {"^.$", "\xf0\x9f\x98\x80", false, true},
        {"^.$", "\n", false, false},
        {"^.$", "\u2029", false, false},
        {"^a$", "a\n", false, false},
        // Escapes.
        {"^\\u{1F600}$", "\xf0\x9f\x98\x80", false, true},
        {"^\\uD83D\\uDE00$", "\xf0\x9f\x98\x80", false, true},
        {"^\\x41\\cJ$", "A\n", false, true},
        {"^\\/\\.$", "/.", false, true},
        // Classes with the 'v' flag.
        {"^[]$", "", false, false},
        {"^[^]$", "x", false, true},
        {"^[[a-z]--[aeiou]]+$", "xyz", false, true},
        {"^[[a-z]--[aeiou]]+$", "xa", false, false},
        {"^[\\w&&\\d]$", "5", false, true},
        {"^[\\w&&\\d]$", "a", false, false},
        {"^[\\q{abc|d}x]$", "abc", false, true},
        {"^[\\q{abc|d}x]$", "ab", false, false},
        {"^[\\p{Lu}]$", "\u00c9", false, true},
        {"^\\P{Lu}$", "\u00c9", false, false},
        {"^\\p{Script=Greek}$", "\u03b1", false, true},
        {"^[\\-\\&]+$", "-&", false, true},
        // Word boundaries use ASCII word characters.
        {"^a\\b$", "a", false, true},
        {"\\bx", "\u00e9x", false, true},
        // Groups and references.
        {"^(?<n>a)\\k<n>$", "aa", false, true},
        {"^(?:(a)|b)\\1$", "b", false, true},
        {"^(?=a)a(?!b)$", "a", false, true},
        // ignoreCase folds like ECMAScript's simple case folding.
        {"^[a-z]$", "K", true, true},
        {"^[a-z]$", "\u212a", true, true},
        {"^\u00df$", "SS", true, false},
        {"^[^a]$", "A", true, false},
        // With ignoreCase, sets are folded and complements exclude every
        // case form of their members.
        {"^\\W$", "k", true, false},
        {"^\\W$", "\u212a", true, false},
        {"^\\W$", "-", true, true},
        {"^[^\\W]$", "K", true, true},
        {"^[\\w--k]$", "K", true, false},
        {"^[\\w--k]$", "K", false, true},
        {"^\\P{Ll}$", "a", true, false},
        {"^[\\q{AB}]$", "ab", true, true},
    };
    // A translation error stops the test at once, since every source here is valid.
    for (const auto& c : cases) {
        auto r = ecmaMatches(c.source, c.subject, c.ignoreCase);
        ASSERT_TRUE(r) << c.source << ": " << r.error().message;
        EXPECT_EQ(*r, c.matches) << c.source << " on \"" << c.subject << "\"";
    }
}

TEST(RegExpTranslation, RefusesWhatEcmaScriptRefuses) {
    // Each is a syntax error with the 'v' flag, though PCRE2 would accept
    // most of them with another meaning.
    for (const char* bad :
         {"\\H",      "\\a",         "\\e",  "\\z",     "\\Qx\\E", "(?R)",  "(?i:a)",     "(?|a)",
          "a{",       "a{2,1}",      "x**",  "]",       "}",       "*a",    "\\1",        "\\k<x>",
          "\\p{Foo}", "[a-]",        "[(]",  "[a&&&b]", "[ab--c]", "[z-a]", "[^\\q{ab}]", "(?<=a)*",
          "\\c1",     "\\u{110000}", "\\x4", "\\00",    "[a"}) {
        EXPECT_FALSE(detail::translateRegExp(bad)) << bad;
    }
    // Deep nesting is refused rather than exhausting the stack.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "(?:";
    EXPECT_FALSE(detail::translateRegExp(deep));
    // A run of 100000 "[" must likewise be refused, since with the 'v' flag each one opens a
    // nested class.
    EXPECT_FALSE(detail::translateRegExp(std::string(100000, '[')));
}

TEST(RegExpTranslation, EmptyIterationsLeaveGroupsUndefined) {
    // ECMAScript refuses an empty iteration of a quantified group, so the
    // optional group "(a*)?" never takes part; "(b*)*" captures around its
    // repetition and so matches the empty string.
    Init init;
    // Three unnamed regular expression groups in the pathname; their captures fill groups in
    // order, so the indexes below are 0 to 2.
    init.pathname = "(a*)?(b*)*(.*)";
    auto pattern = UrlPattern::create(init);
    ASSERT_TRUE(pattern) << pattern.error().message;
    Init input;
    input.pathname = "xyz";
    auto r = pattern->exec(input);
    ASSERT_TRUE(r && r->has_value());
    // Each entry pairs a group name with its optional value; a group that took no part has no
    // value, unlike one that matched empty text.
    const auto& groups = (*r)->pathname.groups;
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_FALSE(groups[0].second.has_value());
    EXPECT_EQ(groups[1].second.value_or("?"), "");
    EXPECT_EQ(groups[2].second.value_or("?"), "xyz");
}

} // namespace
} // namespace pensly::urlpattern
