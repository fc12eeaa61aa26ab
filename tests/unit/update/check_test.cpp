// The check against local feeds: the endpoint loop, the version decision as
// the page sees it, the headers sent, endpoint templates, and what is left
// in the page's resource table.
#include "update/check.h"

#include "bridge/task_runner.h"
#include "tests/unit/update/bridge_support.h"
#include "testing/update_fixtures.h"

#include <gtest/gtest.h>

#include <future>

namespace pensly::update {
namespace {

using namespace testing;
using nlohmann::json;

std::string staticFeed(const std::string& version,
                       const std::vector<std::string>& keys = {"linux-x86_64"}) {
    json platforms = json::object();
    for (const auto& k : keys)
        platforms[k] = {{"url", "https://dl.example/" + k + ".tar.gz"}, {"signature", "sig-" + k}};
    return json{{"version", version}, {"platforms", platforms}}.dump();
}

// An array of [name, value] pairs (a braced list would make a JSON object).
json pairs(std::vector<std::pair<std::string, std::string>> list) {
    json out = json::array();
    for (auto& [n, v] : list)
        out.push_back(json::array({n, v}));
    return out;
}

// Every endpoint must parse as a URL and current as a version, because both results are
// dereferenced unchecked. The fixed pubkey and executable are what OfferAndPendingUpdate expects
// to find in the pending update.
UpdaterEnvironment environment(std::vector<std::string> endpoints,
                               const std::string& current = "0.1.0") {
    UpdaterEnvironment env;
    for (const auto& e : endpoints)
        env.settings.endpoints.push_back(*url::parse(e));
    env.settings.pubkey = "PUBKEY";
    env.currentVersion = *Version::parse(current);
    env.executable = std::filesystem::path("/opt/pensly/bin/pensly");
    // The feeds below are written for a Linux build on x86_64, whatever
    // builds this test; the facts of this build are UpdaterEnvironment's
    // default (update/build_platform.h).
    env.facts = PlatformFacts{"linux", "x86_64", "app"};
    return env;
}

// The server is closed by the time the URL is returned, so a check against it gets a connection
// failure rather than any HTTP answer.
std::string unreachableUrl() {
    TestServer gone; // bound, then closed when this returns
    return gone.url("/gone.json");
}

struct Outcome {
    bool ok = false;
    json reply;
    std::string error;
};

// Runs the same two stages as the command: argument parsing, then the check. A parsing failure
// returns before checkForUpdate, so no request is sent and nothing enters the table. On success,
// the reply text is parsed back to JSON, and it is null when nothing is offered.
Outcome check(const UpdaterEnvironment& env, json args, bridge::ResourceTable& table) {
    bridge::Body body = std::move(args);
    bridge::Args a(body, "check");
    auto parsed = readCheckArguments(a);
    if (!parsed) return {false, nullptr, parsed.error().message};
    auto got = checkForUpdate(env, *parsed, table);
    if (!got) return {false, nullptr, got.error().message};
    return {true, json::parse(*got), ""};
}

TEST(Check, EndpointLoop) {
    TestServer s;
    s.serve("/204", 204, "");
    s.serve("/404", 404, "nope");
    s.serve("/500", 500, "oops");
    s.serve("/html", 200, "<html>not json</html>", "text/html");
    s.serve("/newer", 200, staticFeed("0.2.0"));
    s.serve("/broken", 200, R"({"notes": "no version"})");
    s.serve("/dup", 200, R"({"version": "0.2.0", "notes": "a", "notes": "b"})");
    s.serve("/types", 200, R"({"version": 2})");
    // The body is 17u << 20 = 17,825,792 spaces inside brackets; its case expects a body error
    // rather than any parse result.
    s.serve("/huge", 200, "[" + std::string(17u << 20, ' ') + "]");
    const std::string gone = unreachableUrl();
    const std::string noRelease = "Could not fetch a valid release JSON from the remote";

    // The endpoints are tried in order. A non-2xx status moves on to the next endpoint, and if
    // every endpoint fails that way the result is noRelease. A 204 stops the loop with null, even
    // after an unreachable endpoint and before /newer is reached. A body that is not JSON ends the
    // loop at once, while a manifest missing its version lets later endpoints still succeed.
    struct Case {
        const char* name;
        std::vector<std::string> endpoints;
        std::string error;    // empty: success
        json reply = nullptr; // null, or the expected "version"
    } cases[] = {
        {"204 ends with null even after a failing endpoint",
         {gone, s.url("/204"), s.url("/newer")},
         "",
         nullptr},
        {"404 alone", {s.url("/404")}, noRelease},
        {"500 alone", {s.url("/500")}, noRelease},
        {"unreachable alone", {gone}, "error sending request for url (" + gone + ")"},
        {"not JSON ends the query",
         {s.url("/html"), s.url("/newer")},
         "error decoding response body for url (" + s.url("/html") + ")"},
        {"non-2xx skipped", {s.url("/404"), s.url("/newer")}, "", "0.2.0"},
        {"a later manifest forgets the earlier error",
         {gone, s.url("/broken"), s.url("/newer")},
         "",
         "0.2.0"},
        {"the last error is reported", {s.url("/newer") + "?x", s.url("/broken")}, "", "0.2.0"},
        {"unreadable manifest", {s.url("/404"), s.url("/broken")}, "missing field `version`"},
        {"duplicate member", {s.url("/dup")}, "duplicate field `notes`"},
        {"hostile: huge body",
         {s.url("/huge")},
         "request or response body error for url (" + s.url("/huge") + ")"},
    };
    // A fresh table per case shows what a check leaves behind: nothing on error or on a null
    // result, and exactly one record when an update is offered.
    for (const auto& c : cases) {
        bridge::ResourceTable table;
        auto got = check(environment(c.endpoints), json::object(), table);
        if (!c.error.empty()) {
            EXPECT_FALSE(got.ok) << c.name;
            EXPECT_EQ(got.error, c.error) << c.name;
            EXPECT_EQ(table.size(), 0u) << c.name;
        } else if (c.reply.is_null()) {
            ASSERT_TRUE(got.ok) << c.name << ": " << got.error;
            EXPECT_TRUE(got.reply.is_null()) << c.name;
            EXPECT_EQ(table.size(), 0u) << c.name;
        } else {
            ASSERT_TRUE(got.ok) << c.name << ": " << got.error;
            EXPECT_EQ(got.reply["version"], c.reply) << c.name;
            EXPECT_EQ(table.size(), 1u) << c.name;
        }
    }
    // The wrong-type manifest fails with the reader's message.
    bridge::ResourceTable table;
    // A number where the version string belongs fails in the manifest reader; only "invalid type"
    // is pinned, not the whole message.
    auto types = check(environment({s.url("/types")}), json::object(), table);
    EXPECT_FALSE(types.ok);
    EXPECT_NE(types.error.find("invalid type"), std::string::npos) << types.error;
}

TEST(Check, VersionDecisionAndPlatforms) {
    TestServer s;
    // The current version is 0.1.0. The cases fix the ordering: build metadata 0.1.0+1 is offered
    // as newer, pre-release 0.1.0-rc.1 counts as older, and an equal version is never offered even
    // with allowDowngrades. Platform lookup prefers linux-x86_64-app over linux-x86_64, and it
    // fails even when the version would not be offered.
    struct Case {
        const char* name;
        std::string feed;
        json args;
        std::string error;
        json version = nullptr; // null: no offer
        std::string url = "https://dl.example/linux-x86_64.tar.gz";
    } cases[] = {
        {"leading v", staticFeed("v0.2.0"), json::object(), "", "0.2.0"},
        {"equal", staticFeed("0.1.0"), json::object(), ""},
        {"build metadata is newer", staticFeed("0.1.0+1"), json::object(), "", "0.1.0+1"},
        {"pre-release is older", staticFeed("0.1.0-rc.1"), json::object(), ""},
        {"older", staticFeed("0.0.9"), json::object(), ""},
        {"downgrade allowed", staticFeed("0.0.9"), {{"allowDowngrades", true}}, "", "0.0.9"},
        {"downgrades: equal is still null", staticFeed("0.1.0"), {{"allowDowngrades", true}}, ""},
        {"both keys: the bundle-type key wins",
         staticFeed("0.2.0", {"linux-x86_64", "linux-x86_64-app"}), json::object(), "", "0.2.0",
         "https://dl.example/linux-x86_64-app.tar.gz"},
        {"platforms missing", staticFeed("0.2.0", {"darwin-aarch64"}), json::object(),
         "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in "
         "the "
         "response `platforms` object"},
        {"platforms missing even when older", staticFeed("0.0.1", {"darwin-aarch64"}),
         json::object(),
         "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in "
         "the "
         "response `platforms` object"},
        {"target override",
         staticFeed("0.2.0", {"linux-x86_64", "custom"}),
         {{"target", "custom"}},
         "",
         "0.2.0",
         "https://dl.example/custom.tar.gz"},
        {"target override missing",
         staticFeed("0.2.0", {"linux-x86_64"}),
         {{"target", "custom"}},
         "the platform `custom` was not found in the response `platforms` object"},
        {"dynamic without url", R"({"version": "0.2.0"})", json::object(),
         "the `url` field was not set on the updater response"},
        {"dynamic",
         R"({"version": "0.2.0", "url": "https://dl.example/any.tar.gz", "signature": "s"})",
         json::object(), "", "0.2.0", "https://dl.example/any.tar.gz"},
    };
    for (const auto& c : cases) {
        // Every case reuses one path, so each check reads the feed just served for that case.
        s.serve("/latest.json", 200, c.feed);
        bridge::ResourceTable table;
        auto got = check(environment({s.url("/latest.json")}), c.args, table);
        if (!c.error.empty()) {
            EXPECT_FALSE(got.ok) << c.name;
            EXPECT_EQ(got.error, c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(got.ok) << c.name << ": " << got.error;
        if (c.version.is_null()) {
            EXPECT_TRUE(got.reply.is_null()) << c.name;
            continue;
        }
        EXPECT_EQ(got.reply["version"], c.version) << c.name;
        EXPECT_EQ(got.reply["currentVersion"], "0.1.0") << c.name;
        // The reply's rid is the key of the PendingUpdate record, and its archiveUrl shows which
        // platform entry or dynamic url was chosen.
        auto pending = table.get<PendingUpdate>(got.reply["rid"].get<std::uint32_t>());
        ASSERT_TRUE(pending) << c.name;
        EXPECT_EQ((*pending)->archiveUrl, c.url) << c.name;
    }
}

TEST(Check, OfferAndPendingUpdate) {
    TestServer s;
    // The feed's version carries a leading v and an unknown member zeta. The expected reply
    // normalises "version" to 0.3.0, while rawJson keeps the feed's own members and values.
    s.serve(
        "/latest.json", 200,
        R"({"version":"v0.3.0","notes":"Fixes","pub_date":"2024-05-01T12:00:00Z","zeta":1,)"
        R"("platforms":{"linux-x86_64":{"url":"https://dl.example/a.tar.gz","signature":"SIG"}}})");
    auto env = environment({s.url("/latest.json")});
    bridge::ResourceTable table;
    bridge::Body body = json{{"headers", pairs({{"X-Token", "t"}})}, {"timeout", 5000}};
    auto args = readCheckArguments(bridge::Args(body, "check"));
    ASSERT_TRUE(args);
    auto text = checkForUpdate(env, *args, table);
    ASSERT_TRUE(text) << text.error().message;
    // The rid is assigned by the table, so it is read back from the reply and spliced into the
    // expected text.
    auto rid = json::parse(*text)["rid"].get<std::uint32_t>();
    // Members in order; rawJson sorted by name.
    EXPECT_EQ(*text,
              "{\"rid\":" + std::to_string(rid) +
                  R"(,"currentVersion":"0.1.0","version":"0.3.0","date":"2024-05-01T12:00:00Z",)"
                  R"("body":"Fixes","rawJson":{"notes":"Fixes","platforms":{"linux-x86_64":)"
                  R"({"signature":"SIG","url":"https://dl.example/a.tar.gz"}},)"
                  R"("pub_date":"2024-05-01T12:00:00Z","version":"v0.3.0","zeta":1}})");
    auto pending = table.get<PendingUpdate>(rid);
    ASSERT_TRUE(pending);
    const PendingUpdate& p = **pending;
    EXPECT_EQ(p.signature, "SIG");
    EXPECT_EQ(p.pubkey, "PUBKEY");
    // The executable /opt/pensly/bin/pensly has its bin folder climbed out of, which gives
    // /opt/pensly.
    EXPECT_EQ(p.bundlePath, "/opt/pensly");
    ASSERT_EQ(p.options.headers.size(), 1u); // no Accept added to what is kept
    // Header names are stored lower-cased, so X-Token becomes x-token.
    EXPECT_EQ(p.options.headers[0].name, "x-token");
    // The timeout argument is read as milliseconds: 5000 becomes 5 seconds.
    EXPECT_EQ(p.options.timeout, std::chrono::milliseconds(5000));

    // Every successful check adds another record.
    ASSERT_TRUE(checkForUpdate(env, *args, table));
    // Records are added per check and never replaced, so two offers leave two pending updates
    // under different rids.
    EXPECT_EQ(table.size(), 2u);
}

TEST(Check, RequestHeadersAndTemplates) {
    TestServer s;
    s.serve("/feed", 200, staticFeed("0.0.1"));
    // This path answers 204, so the templated checks below finish with null and only the request
    // target matters.
    s.serve("/x86_64/latest.json", 204, "");
    struct Case {
        const char* name;
        json headers;
        std::vector<std::pair<std::string, std::vector<std::string>>> expect;
    } cases[] = {
        {"Accept by default", nullptr, {{"accept", {"application/json"}}}},
        {"the page's Accept instead",
         pairs({{"Accept", "text/x-feed"}}),
         {{"accept", {"text/x-feed"}}}},
        {"a later pair of the same name wins",
         pairs({{"X-A", "1"}, {"x-a", "2"}}),
         {{"x-a", {"2"}}, {"accept", {"application/json"}}}},
    };
    for (const auto& c : cases) {
        // requests() must hold only this case's single request. The feed offers 0.0.1, older than
        // 0.1.0, so the check succeeds with null and only the sent headers are under test.
        s.clearRequests();
        bridge::ResourceTable table;
        json args = json::object();
        if (!c.headers.is_null()) args["headers"] = c.headers;
        auto got = check(environment({s.url("/feed")}), args, table);
        ASSERT_TRUE(got.ok) << c.name << ": " << got.error;
        auto requests = s.requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        // values(name) lists every value sent under a name, so {"2"} for x-a shows the earlier X-A
        // pair was replaced rather than sent alongside.
        for (const auto& [name, values] : c.expect)
            EXPECT_EQ(requests[0].values(name), values) << c.name << " " << name;
    }

    // Both brace forms, with the version's "+" percent-encoded.
    s.clearRequests();
    bridge::ResourceTable table;
    // With the facts above, {{arch}} becomes x86_64, {{target}} linux and {{bundle_type}} app. The
    // current version 0.1.0+build.5 has its "+" sent as %2B so a query reader does not take it for
    // a space.
    auto env =
        environment({"http://127.0.0.1:" + std::to_string(s.port()) +
                     "/{{arch}}/latest.json?v={{current_version}}&t={{target}}&b={{bundle_type}}"},
                    "0.1.0+build.5");
    auto got = check(env, json::object(), table);
    ASSERT_TRUE(got.ok) << got.error;
    ASSERT_EQ(s.requests().size(), 1u);
    EXPECT_EQ(s.requests()[0].target, "/x86_64/latest.json?v=0.1.0%2Bbuild.5&t=linux&b=app");
    s.clearRequests();
    // A target argument replaces only {{target}}; arch and bundle type still come from the facts.
    ASSERT_TRUE(check(env, {{"target", "beta"}}, table).ok);
    EXPECT_EQ(s.requests()[0].target, "/x86_64/latest.json?v=0.1.0%2Bbuild.5&t=beta&b=app");

    // A Mac on Apple silicon fills them with its own facts.
    s.serve("/aarch64/latest.json", 204, "");
    s.clearRequests();
    // Changing only the facts on the same environment changes {{arch}} and {{target}}, which sends
    // the request to the /aarch64 path.
    env.facts = PlatformFacts{"darwin", "aarch64", "app"};
    ASSERT_TRUE(check(env, json::object(), table).ok);
    ASSERT_EQ(s.requests().size(), 1u);
    EXPECT_EQ(s.requests()[0].target, "/aarch64/latest.json?v=0.1.0%2Bbuild.5&t=darwin&b=app");
}

TEST(Check, FailuresBeforeAnyRequest) {
    TestServer s;
    s.serve("/feed", 200, staticFeed("0.2.0"));
    struct Case {
        const char* name;
        json args;
        std::string error;
    } cases[] = {
        {"headers not pairs",
         {{"headers", "x"}},
         "invalid args `headers` for command `check`: invalid type: string \"x\", expected a "
         "sequence"},
        {"pair of three",
         {{"headers", {{"a", "b", "c"}}}},
         "invalid args `headers` for command `check`: invalid length 3, expected a tuple of size "
         "2"},
        {"timeout negative", {{"timeout", -1}}, ""},
        {"allowDowngrades not boolean", {{"allowDowngrades", "yes"}}, ""},
        {"bad header name", {{"headers", pairs({{"bad name", "v"}})}}, "invalid HTTP header name"},
        {"bad header value", {{"headers", pairs({{"x", "a\nb"}})}}, "failed to parse header value"},
        {"relative proxy", {{"proxy", "proxy:8080/x"}}, ""},
        {"proxy of an unknown kind", {{"proxy", "ftp://proxy.example"}}, "builder error"},
    };
    // An empty expected error pins only that the check fails with some non-empty message. Every
    // case must fail before the server sees any request.
    for (const auto& c : cases) {
        s.clearRequests();
        bridge::ResourceTable table;
        auto got = check(environment({s.url("/feed")}), c.args, table);
        EXPECT_FALSE(got.ok) << c.name;
        if (!c.error.empty()) {
            EXPECT_EQ(got.error, c.error) << c.name;
        }
        EXPECT_FALSE(got.error.empty()) << c.name;
        EXPECT_TRUE(s.requests().empty()) << c.name;
    }

    bridge::ResourceTable table;
    // An empty endpoint list fails with its own message, before any bundle path or request.
    EXPECT_EQ(check(environment({}), json::object(), table).error,
              "Updater does not have any endpoints set.");
    auto env = environment({s.url("/feed")});
    // An error in place of the executable path is passed through with its message unchanged.
    env.executable = fail("No such file or directory");
    EXPECT_EQ(check(env, json::object(), table).error, "No such file or directory");
    // A bare file name has no parent folder, so no bundle path can be derived from it.
    env.executable = std::filesystem::path("pensly");
    EXPECT_EQ(check(env, json::object(), table).error,
              "Failed to determine updater package extract path.");
    // Neither executable failure reached the server, so the bundle path is resolved before any
    // request is sent.
    EXPECT_TRUE(s.requests().empty());
}

TEST(Check, BundlePath) {
    struct Case {
        const char* executable;
        const char* bundle; // nullptr: no bundle path
    } cases[] = {
        {"/opt/pensly/pensly", "/opt/pensly"},
        {"/home/u/.local/share/app.pensly.desktop/bin/pensly",
         "/home/u/.local/share/app.pensly.desktop"},
        {"/usr/bin/pensly", "/usr"}, // refused later: no application folder
        {"/bin/pensly", "/"},
        {"/Applications/X.app/Contents/MacOS/x", "/Applications/X.app"},
        {"/home/u/My Apps/P.app/Contents/MacOS/p", "/home/u/My Apps/P.app"},
        {"/pensly", "/"},
        {"pensly", nullptr},
    };
    // A folder named bin is climbed out of, and inside a .app bundle the path up to the .app is
    // taken. Otherwise the executable's own folder is used: /opt/pensly/pensly gives /opt/pensly,
    // and /pensly gives /.
    for (const auto& c : cases) {
        auto got = bundlePathFor(c.executable);
        if (!c.bundle) {
            ASSERT_FALSE(got) << c.executable;
            EXPECT_EQ(got.error().message, "Failed to determine updater package extract path.");
        } else {
            ASSERT_TRUE(got) << c.executable;
            EXPECT_EQ(got->string(), c.bundle);
        }
    }
}

// Hostile nesting: each body is refused before anything copies or writes it,
// on a worker of the task runner as in the running program.
TEST(Check, DeeplyNestedFeed) {
    // Wraps inner in depth objects; for example, nested(2, "1") gives {"a":{"a":1}}.
    auto nested = [](std::size_t depth, const std::string& inner) {
        std::string out;
        for (std::size_t i = 0; i < depth; ++i)
            out += R"({"a":)";
        out += inner;
        out.append(depth, '}');
        return out;
    };
    const std::string entry = R"("platforms":{"linux-x86_64":{"url":"https://dl.example/a.tar.gz",)"
                              R"("signature":"s"}})";
    TestServer s;
    s.serve("/deep", 200,
            R"({"version":"0.2.0",)" + entry + R"(,"extra":)" + nested(80'000, "1") + "}");
    s.serve("/deep-no-version", 200, nested(80'000, "1"));
    // Here 510 levels under extra, plus the outer object, are still accepted, while 80,000 levels
    // are refused with or without a version.
    s.serve("/at-limit", 200,
            R"({"version":"0.2.0",)" + entry + R"(,"extra":)" + nested(510, "1") + "}");
    s.serve("/no-version", 200, R"({"notes":"n",)" + entry + "}");

    struct Case {
        const char* path;
        std::string error; // empty: an offer
    } cases[] = {
        {"/deep", "error decoding response body for url (" + s.url("/deep") + ")"},
        {"/deep-no-version",
         "error decoding response body for url (" + s.url("/deep-no-version") + ")"},
        {"/at-limit", ""},
        {"/no-version", "missing field `version`"},
    };
    bridge::TaskRunner runner(1);
    for (const auto& c : cases) {
        bridge::ResourceTable table;
        std::promise<Outcome> done;
        // The worker captures table and c by reference; blocking on the future keeps both alive
        // until the check has finished.
        runner.post(
            [&] { done.set_value(check(environment({s.url(c.path)}), json::object(), table)); });
        Outcome got = done.get_future().get();
        if (c.error.empty()) {
            ASSERT_TRUE(got.ok) << c.path << ": " << got.error;
            // An accepted feed keeps the deep value whole: rawJson.extra re-serialises to exactly
            // the nested text that was served.
            EXPECT_EQ(got.reply["rawJson"]["extra"].dump(), nested(510, "1")) << c.path;
        } else {
            EXPECT_FALSE(got.ok) << c.path;
            EXPECT_EQ(got.error, c.error) << c.path;
            EXPECT_EQ(table.size(), 0u) << c.path;
        }
    }
    // The reader names the reason when asked directly.
    EXPECT_EQ(readManifest(nested(80'000, "1")).error().message, "recursion limit exceeded");
}

TEST(Check, ThroughTheCommandHandler) {
    TestServer s;
    s.serve("/feed", 200, staticFeed("0.2.0"));
    // Drives the same check through the command handler, so arguments arrive as a command body and
    // the offer lands in the bridge's shared table.
    UpdaterBridge bridge(environment({s.url("/feed")}));
    auto offer = bridge.call("check", json::object());
    ASSERT_TRUE(offer.ok) << offer.error();
    EXPECT_EQ(offer.value["version"], "0.2.0");
    EXPECT_TRUE(bridge.table().get<PendingUpdate>(offer.value["rid"].get<std::uint32_t>()));

    auto bad = bridge.call("check", {{"timeout", "soon"}});
    EXPECT_FALSE(bad.ok);
    // rfind at position 0 returning 0 means the error starts with this prefix; the rest of the
    // message is left open.
    EXPECT_EQ(bad.error().rfind("invalid args `timeout` for command `check`: ", 0), 0u)
        << bad.error();
    // An unknown command gets no reply from the handler, and call reports it as "unknown command".
    EXPECT_EQ(bridge.call("nosuch", json::object()).error(), "unknown command");
}

} // namespace
} // namespace pensly::update
