// "plugin:shell|open": the scope pattern, the open-with table, the order of
// the refusals and the launcher's errors as the page receives them.
#include "actions/shell_family.h"

#include "tests/unit/bridge/fake_host.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pensly::actions {
namespace {

// Every scope refusal starts with this text, and the active pattern is appended directly after its
// trailing space, e.g. kRefusal + "^file:.*$".
const std::string kRefusal =
    "Scoped command argument at position 0 was found, but failed regex validation ";

TEST(OpenScope, DefaultPatternTable) {
    // Pins the default pattern at 42 bytes so that any edit shows up here; unlike a pattern given
    // in settings, it is used without an added "^" and "$".
    EXPECT_EQ(kDefaultOpenPattern.size(), 42u);
    const auto scope = OpenScope::defaultScope();
    EXPECT_EQ(scope.pattern(), kDefaultOpenPattern);
    struct Case {
        std::string target;
        bool opened;
    };
    const std::vector<Case> cases = {
        {"https://ab", true},
        {"http://ab", true},
        {"https://a", false}, // a word character and at least one more character
        {"HTTPS://ab", false},
        {"Https://ab", false},
        {"file:///etc/passwd", false},
        {"ftp://ab", false},
        {"about:blank", false},
        {"javascript:alert(1)", false},
        {"mailto:ab", true},
        {"mailto:a", false},
        {"mailto:a@b.example", true},
        {"tel:12", true},
        {"tel:1", false},
        {"https://-ab", false},
        {"https://ab more text", true},
        {" https://ab", false},
        {"xhttps://ab", false},
        {"https://a\nb", false}, // "." stops at a line feed
        {"https://ab\n", true},
        {"https://\xc3\xa9t\xc3\xa9", true}, // \w is the Unicode word class
        {"https://\xe6\x97\xa5\xe6\x9c\xac", true},
        {"https://\xd9\xa3x", true},      // Arabic-Indic digit
        {"https://\xe2\x80\x94x", false}, // an em dash is no word character
        {"https://\xff\xfe", false},      // not UTF-8: never a match
        {"", false},
    };
    // matches and check must agree: check succeeds exactly when matches is true, and otherwise
    // returns kRefusal followed by the pattern.
    for (const auto& c : cases) {
        EXPECT_EQ(scope.matches(c.target), c.opened) << c.target;
        auto checked = scope.check(c.target);
        EXPECT_EQ(checked ? std::string() : checked.error().message,
                  c.opened ? std::string() : kRefusal + std::string(kDefaultOpenPattern))
            << c.target;
    }
}

TEST(OpenScope, FromSettings) {
    struct Case {
        nlohmann::json section;
        std::string pattern; // "" when set-up fails
        std::vector<std::string> opened;
        std::vector<std::string> refused;
    };
    const std::string def(kDefaultOpenPattern);
    const std::vector<Case> cases = {
        {nullptr, def, {"https://ab"}, {"https://a"}},
        {nlohmann::json::object(), def, {"https://ab"}, {}},
        {{{"open", nullptr}}, def, {"https://ab"}, {}},
        {{{"open", true}}, def, {"https://ab"}, {}},
        {{{"open", false}}, std::string(kNeverMatchingPattern), {}, {"https://ab", "", "(?!)"}},
        // A text is matched against the whole target.
        {{{"open", "https://example\\.com/.*"}},
         "^https://example\\.com/.*$",
         {"https://example.com/", "https://example.com/a b"},
         {"https://example.com/x\n", "xhttps://example.com/", "https://example.com"}},
        {{{"open", "a|b"}}, "^a|b$", {"a", "b", "ab"}, {"c"}},
    };
    for (const auto& c : cases) {
        auto scope = OpenScope::fromSettings(c.section);
        ASSERT_TRUE(scope) << c.section << ": " << scope.error().message;
        EXPECT_EQ(scope->pattern(), c.pattern) << c.section;
        for (const auto& t : c.opened)
            EXPECT_TRUE(scope->matches(t)) << c.section << " " << t;
        for (const auto& t : c.refused)
            EXPECT_FALSE(scope->matches(t)) << c.section << " " << t;
    }
    // A scope set to false still refuses in the usual form, naming kNeverMatchingPattern.
    auto refusal = OpenScope::fromSettings({{"open", false}})->check("https://ab");
    ASSERT_FALSE(refusal);
    EXPECT_EQ(refusal.error().message, kRefusal + std::string(kNeverMatchingPattern));
}

TEST(OpenScope, SettingsThatStopStartUp) {
    auto broken = OpenScope::fromSettings({{"open", "(https://"}});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message.rfind("invalid regex ^(https://$: ", 0), 0u)
        << broken.error().message;
    // A number, an array or a non-object section fails set-up rather than falling back to the
    // default.
    for (const auto& section : {nlohmann::json{{"open", 1}}, nlohmann::json{{"open", {1}}},
                                nlohmann::json("open"), nlohmann::json::array()})
        EXPECT_FALSE(OpenScope::fromSettings(section)) << section;
}

// The text is lower-cased with full Unicode rules before the table lookup. KELVIN SIGN becomes
// "k", so it reaches kde-open. "İ" becomes two code points, so "FİREFOX" matches nothing. There is
// no trimming, and "chrome" is an entry while "google-chrome" is not.
TEST(OpenWith, TableWithFullUnicodeLowerCasing) {
    struct Case {
        std::string text;
        std::optional<std::string> application;
    };
    const std::vector<Case> cases = {
        {"safari", "Safari"},
        {"SAFARI", "Safari"},
        {"chrome", "Google Chrome"},
        {"Google Chrome", "Google Chrome"},
        {"GOOGLE CHROME", "Google Chrome"},
        {"firefox", "Firefox"},
        {"Chromium", "Chromium"},
        {"open", "open"},
        {"Start", "start"},
        {"XDG-OPEN", "xdg-open"},
        {"gio", "gio"},
        {"gnome-open", "gnome-open"},
        {"kde-open", "kde-open"},
        {"\xe2\x84\xaa"
         "DE-OPEN",
         "kde-open"}, // KELVIN SIGN lower-cases to "k"
        {"WSLVIEW", "wslview"},
        {"F\xc4\xb0REFOX", std::nullopt}, // "İ" lower-cases to "i" and a combining dot
        {"edge", std::nullopt},
        {"google-chrome", std::nullopt},
        {" safari", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(openWithProgram(c.text), c.application) << c.text;
}

// Calls the handler as the dispatcher would, with a recording opener.
struct Bench {
    // A plain fake host; queued tasks run only when runTasks is called.
    bridge::testing::FakeHost host;
    std::shared_ptr<ShellState> state = std::make_shared<ShellState>();
    std::vector<std::pair<std::string, std::optional<std::string>>> opened;
    Result<void> openerResult = ok();

    Bench() {
        // The lambda captures this, so a Bench must stay where it was built. Each launch is logged
        // and answered with whatever openerResult holds at call time.
        state->opener = [this](const std::string& target, const std::optional<std::string>& app) {
            opened.emplace_back(target, app);
            return openerResult;
        };
    }

    // The reply as (ok, value); the reply must only come from the task runner.
    std::pair<bool, nlohmann::json> open(bridge::Body body) {
        std::optional<bridge::Reply> reply;
        bridge::Invocation inv;
        inv.request.command = "plugin:shell|open";
        inv.request.body = std::move(body);
        inv.command = "open";
        inv.windowLabel = inv.webviewLabel = "main";
        inv.host = &host;
        inv.responder = std::make_shared<bridge::Responder>([&](bridge::Reply r) { reply = r; });
        EXPECT_TRUE(bridge::handlerOf(shellFamily(state))("open", inv));
        // Notes whether a reply came before any task ran. Refusals may be answered at once, but a
        // success must arrive only after the queued launch has run.
        const bool answeredAtOnce = reply.has_value();
        // Runs the queued work, where the opener is called and the success or launcher error is
        // sent.
        host.runTasks();
        EXPECT_TRUE(reply);
        // Without a reply the case has already failed above; the placeholder keeps the caller from
        // parsing nothing.
        if (!reply) return {false, nullptr};
        bool ok = reply->kind != bridge::Reply::Kind::Error;
        if (ok) {
            EXPECT_FALSE(answeredAtOnce) << "the launch must not run on the calling thread";
        }
        // A success carries JSON null, and an error carries its message as a JSON string.
        return {ok, nlohmann::json::parse(reply->json)};
    }
};

TEST(ShellOpen, ArgumentsThenScopeThenLauncher) {
    const std::string prefix = "invalid args `";
    struct Case {
        bridge::Body args;
        bool ok;
        nlohmann::json value;
        std::optional<std::pair<std::string, std::optional<std::string>>> launched;
    };
    using Launch = std::pair<std::string, std::optional<std::string>>;
    const std::vector<Case> cases = {
        {nlohmann::json{{"path", "https://ab"}}, true, nullptr, Launch{"https://ab", std::nullopt}},
        {nlohmann::json{{"path", "https://ab"}, {"with", nullptr}}, true, nullptr,
         Launch{"https://ab", std::nullopt}},
        {nlohmann::json{{"path", "https://ab"}, {"with", "SAFARI"}}, true, nullptr,
         Launch{"https://ab", "Safari"}},
        {nlohmann::json{{"path", "mailto:ab"}, {"with", "chrome"}}, true, nullptr,
         Launch{"mailto:ab", "Google Chrome"}},
        // Used exactly as sent.
        {nlohmann::json{{"path", "https://ab/%20 x "}}, true, nullptr,
         Launch{"https://ab/%20 x ", std::nullopt}},
        {nlohmann::json::object(), false,
         "invalid args `path` for command `open`: command open missing required key path",
         std::nullopt},
        {nlohmann::json{{"path", 5}}, false,
         "invalid args `path` for command `open`: invalid type: integer `5`, expected a string",
         std::nullopt},
        {nlohmann::json{{"path", "https://ab"}, {"with", "edge"}}, false,
         "invalid args `with` for command `open`: unknown program edge", std::nullopt},
        {nlohmann::json{{"path", "https://ab"}, {"with", "EDGE"}}, false,
         "invalid args `with` for command `open`: unknown program EDGE", std::nullopt},
        {nlohmann::json{{"path", "https://ab"}, {"with", 3}}, false,
         "invalid args `with` for command `open`: invalid type: integer `3`, expected a string",
         std::nullopt},
        // The argument checks come before the scope.
        {nlohmann::json{{"path", "ftp://ab"}, {"with", "edge"}}, false,
         "invalid args `with` for command `open`: unknown program edge", std::nullopt},
        {nlohmann::json{{"path", "ftp://ab"}}, false, kRefusal + std::string(kDefaultOpenPattern),
         std::nullopt},
        {nlohmann::json{{"path", "https://a"}, {"with", "firefox"}}, false,
         kRefusal + std::string(kDefaultOpenPattern), std::nullopt},
        {std::vector<std::uint8_t>{1}, false,
         "invalid args `path` for command `open`: command open expected a value for key path but "
         "the IPC call used a bytes payload",
         std::nullopt},
    };
    for (const auto& c : cases) {
        Bench bench;
        auto [ok, value] = bench.open(c.args);
        EXPECT_EQ(ok, c.ok) << value;
        EXPECT_EQ(value, c.value);
        // A refusal at any stage must leave the opener uncalled.
        if (c.launched)
            EXPECT_EQ(bench.opened, std::vector<Launch>{*c.launched});
        else
            EXPECT_TRUE(bench.opened.empty()) << value;
    }
}

// The launcher's own text is kept whole behind the "Scoped shell IO error: " prefix.
TEST(ShellOpen, LauncherFailuresCarryThePrefix) {
    Bench bench;
    bench.openerResult = fail("No such file or directory (os error 2)");
    auto [ok, value] = bench.open(nlohmann::json{{"path", "https://ab"}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, "Scoped shell IO error: No such file or directory (os error 2)");
}

TEST(ShellOpen, TheScopeFromSettingsIsUsed) {
    Bench bench;
    // Replacing state->scope affects every later call. "file:.*" is stored as "^file:.*$", so a
    // file URL the default refuses now opens, while https is refused with the new pattern in the
    // message.
    bench.state->scope = OpenScope::fromSettings({{"open", "file:.*"}}).value();
    EXPECT_TRUE(bench.open(nlohmann::json{{"path", "file:///tmp/a"}}).first);
    EXPECT_EQ(bench.open(nlohmann::json{{"path", "https://ab"}}).second, kRefusal + "^file:.*$");
}

} // namespace
} // namespace pensly::actions
