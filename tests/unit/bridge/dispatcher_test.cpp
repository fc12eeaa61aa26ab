/*
 * Drives the Dispatcher end to end through both Transports. The scheme transport takes POST
 * requests built by Bench::call, with key, origin and callback-id headers, and answers through a
 * SchemeResponse. The message transport takes JSON messages carrying callback and error ids plus
 * the key, and answers by evaluated scripts or, for small calls, through a settle callback. Bench
 * wires a FakeHost, OriginRules, and a grant table that adds a remote capability, then registers
 * stub families whose one handler records a Seen entry and answers "plugin|command". The tests
 * cover admission and ACL errors, when bodies are read, wrong keys, handler replacement, late and
 * double answers, thrown exceptions, malformed messages, and resent copies of scheme calls.
 */
#include "bridge/dispatcher.h"

#include "bridge/transports.h"

#include "bridge/protocol.h"
#include "fake_host.h"
#include "platform/request_limits.h"

#include <gtest/gtest.h>

#include <optional>

namespace pensly::bridge {
namespace {

using nlohmann::json;
using testing::FakeHost;

// The invoke key that Bench sends and that Transports is built with. The tests swap in other text
// to check that calls are refused.
constexpr std::string_view kKey = "0123456789abcdefABCD";

// The product's entries, plus one that opens the main capability's
// permissions to a remote origin (kRemote), so that remote admission is
// exercised too: the product itself admits no remote page.
CommandGrantTable productTable() {
    // The bare string names the main capability by identifier. The updater capability is local to
    // the main window. The remote capability lets pages matching its URL pattern use core, window
    // close, shell open and process exit on the main window.
    json caps = json::array({"main-capability",
                             {{"identifier", "updater-capability"},
                              {"local", true},
                              {"windows", {"main"}},
                              {"permissions", {"updater:default"}}},
                             {{"identifier", "remote-capability"},
                              {"local", false},
                              {"windows", {"main"}},
                              {"remote", {{"urls", {"http://localhost:3001/*"}}}},
                              {"permissions",
                               {"core:default", "core:window:allow-close", "shell:allow-open",
                                "process:allow-exit"}}}});
    // If compilation fails, EXPECT_TRUE marks the test failed and an empty table is returned so
    // the Bench can still be built.
    auto table = compileGrantTable(caps, "https://pensly.app");
    EXPECT_TRUE(table);
    return table ? std::move(*table) : CommandGrantTable{};
}

// What each stub handler records: the plugin, command, labels, and one ownContent flag per grant
// that matched the call.
struct Seen {
    std::string plugin, command, window, webview;
    std::vector<bool> grantsOwnContent;
};

struct Bench {
    FakeHost host;
    OriginRules rules{*url::parse("https://pensly.app/"), {}};
    // A second compiled copy kept for the stub handlers' own grant lookups. The dispatcher is
    // given a separate one. Members initialise in declaration order, so host and rules exist
    // before dispatcher, and dispatcher exists before transports.
    CommandGrantTable table = productTable(); // what the dispatcher admits by
    Dispatcher dispatcher{host, productTable(), rules};
    Transports transports{dispatcher, std::string(kKey)};
    std::vector<Seen> seen;
    // readBody returns this text, and bodyReads counts how many times it was asked for it.
    std::string body; // of the scheme calls
    int bodyReads = 0;

    Bench() {
        // Every command the tests call, except register_listener and unknown.
        const std::map<std::string, std::vector<std::string_view>> families{
            {"app", {"version", "name", "identifier"}},
            {"window", {"close", "destroy", "minimize", "maximize", "start_dragging"}},
            {"process", {"exit", "restart"}},
            {"event", {"listen", "unlisten", "emit", "emit_to"}},
            {"updater", {"check", "download", "install", "download_and_install"}},
            {"shell", {"open", "execute"}},
        };
        // One stub handler serves every name in a family. plugin is copied by init-capture because
        // the map is a local that dies when the constructor returns.
        for (const auto& [plugin, names] : families) {
            dispatcher.registerFamily(
                {plugin, bridge::servedBy(names, [this, plugin = plugin](
                                                     Invocation& call) -> Result<Answer> {
                     std::vector<bool> own;
                     // Repeats the admission lookup from the handler's side: the command, labels
                     // and origin decided from the caller URL give the matching grants, or
                     // nothing.
                     auto grants =
                         table.lookup(call.request.command, call.windowLabel, call.webviewLabel,
                                      decideOrigin(call.request.callerUrl, rules));
                     if (grants)
                         for (const auto* g : *grants)
                             own.push_back(g->ownContent());
                     seen.push_back(
                         {plugin, call.command, call.windowLabel, call.webviewLabel, own});
                     // For example, app/version answers "app|version", which outcome() shows as ok
                     // "app|version".
                     return plugin + "|" + call.command;
                 })});
        }
    }

    // Sends one call over the scheme and returns the reply, if any.
    std::optional<platform::SchemeResponse> call(const std::string& command,
                                                 const std::string& origin,
                                                 const std::string& window = "main",
                                                 platform::Headers extra = {}) {
        platform::SchemeRequest request;
        request.method = "POST";
        request.uri = "ipc://localhost/" + command;
        // The callback and error ids 1 and 2 sent here are the ids that a resent copy must repeat
        // to be matched to this call.
        request.headers = {{"Content-Type", "application/json"},
                           {"Pensly-Invoke-Key", std::string(kKey)},
                           {"Origin", origin},
                           {"Pensly-Callback", "1"},
                           {"Pensly-Error", "2"}};
        // Each extra header replaces any default of the same name rather than being added beside
        // it. Passing Origin "nope", for example, leaves a single Origin header.
        for (auto& h : extra) {
            std::erase_if(request.headers, [&](const auto& x) { return x.first == h.first; });
            request.headers.push_back(h);
        }
        // Reads are counted so the tests can check whether admission touched the body.
        request.readBody = [this] {
            ++bodyReads;
            return std::vector<std::uint8_t>(body.begin(), body.end());
        };
        std::optional<platform::SchemeResponse> out;
        // out is filled only if the responder runs before serve() returns. A refused key leaves it
        // empty, which the wrong-key test relies on.
        transports.scheme.serve("main", window, std::move(request),
                                [&out](platform::SchemeResponse r) { out = std::move(r); });
        return out;
    }
};

// Returns the first header with that exact name, or "<absent>" when there is none.
std::string header(const platform::SchemeResponse& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    return "<absent>";
}

// The reply as the page reads it: "ok <json>" or "error <json>".
std::string outcome(const std::optional<platform::SchemeResponse>& r) {
    if (!r) return "<no reply>";
    std::string body(r->body.begin(), r->body.end());
    // Any non-200 response reads as status plus body, for example "500 failed to acquire webview
    // reference".
    if (r->status != 200) return std::to_string(r->status) + " " + body;
    // A 200 response reads as the Pensly-Response header value (ok or error) followed by the JSON
    // body.
    return header(*r, "Pensly-Response") + " " + body;
}

constexpr const char* kOwn = "https://pensly.app";
constexpr const char* kRemote = "http://localhost:3001";

TEST(Dispatcher, AdmitsAndRoutes) {
    struct Case {
        std::string command, origin, window, result;
    };
    // The first case is percent-encoded and is expected to be reported decoded. A bare "foo" is
    // "not found" from the own origin but "not allowed" from the remote one. window/close from
    // window "other" is refused because the capabilities list only "main". The channel fetch fails
    // on its missing header whatever the origin or window.
    const std::vector<Case> cases = {
        {"plugin%3Anosuch%7Cx", kOwn, "main",
         "error \"Command plugin:nosuch|x not allowed by ACL\""},
        {"foo", kOwn, "main", "error \"Command foo not found\""},
        {"foo", kRemote, "main", "error \"Command foo not allowed by ACL\""},
        {"plugin:tray|new", kOwn, "main", "error \"plugin tray not found\""},
        {"plugin:tray|new", kRemote, "main", "error \"plugin tray not found\""},
        {"plugin:process|restart", kOwn, "main",
         "error \"Command plugin:process|restart not allowed by ACL\""},
        {"plugin:process|exit", kOwn, "main", "ok \"process|exit\""},
        {"plugin:window|close", kOwn, "main", "ok \"window|close\""},
        {"plugin:window|destroy", kOwn, "main",
         "error \"Command plugin:window|destroy not allowed by ACL\""},
        {"plugin:window|close", kOwn, "other",
         "error \"Command plugin:window|close not allowed by ACL\""},
        {"plugin:updater|check", kOwn, "main", "ok \"updater|check\""},
        {"plugin:updater|check", kRemote, "main",
         "error \"Command plugin:updater|check not allowed by ACL\""},
        {"plugin:app|version", kRemote, "main", "ok \"app|version\""},
        {"plugin:app|version", "http://pensly.app", "main",
         "error \"Command plugin:app|version not allowed by ACL\""},
        {"plugin:app|version", "https://pensly.app:8443", "main",
         "error \"Command plugin:app|version not allowed by ACL\""},
        {"plugin:event|listen", "https://evil.example", "main",
         "error \"Command plugin:event|listen not allowed by ACL\""},
        {"plugin:app|register_listener", kOwn, "main",
         "error \"Command register_listener not found\""},
        {"plugin:__pensly-channel__|fetch", "https://evil.example", "other",
         "error \"missing channel id header\""},
        {"plugin:__pensly-channel__|fetch", kOwn, "main", "error \"missing channel id header\""},
    };
    // Each case gets a fresh Bench, so a reply never depends on state left by an earlier case.
    for (const auto& c : cases) {
        Bench bench;
        EXPECT_EQ(outcome(bench.call(c.command, c.origin, c.window)), c.result)
            << c.command << " from " << c.origin;
    }
}

// Each call matches exactly one grant. The own-origin grant reports ownContent true, and the
// remote grant reports false.
TEST(Dispatcher, HandlersSeeTheCallAndItsGrants) {
    Bench bench;
    bench.call("plugin:event|listen", kOwn);
    bench.call("plugin:event|listen", kRemote);
    ASSERT_EQ(bench.seen.size(), 2u);
    EXPECT_EQ(bench.seen[0].command, "listen");
    EXPECT_EQ(bench.seen[0].window, "main");
    EXPECT_EQ(bench.seen[0].webview, "main");
    EXPECT_EQ(bench.seen[0].grantsOwnContent, std::vector<bool>{true});
    EXPECT_EQ(bench.seen[1].grantsOwnContent, std::vector<bool>{false});
}

TEST(Dispatcher, TransportFailuresBeforeDispatch) {
    Bench bench;
    // With the webview gone, serve() answers 500 before dispatching, and an unparsable Origin does
    // the same. An empty seen confirms that no handler ran.
    bench.host.setWebviewGone(true);
    EXPECT_EQ(outcome(bench.call("plugin:app|version", kOwn)),
              "500 failed to acquire webview reference");
    bench.host.setWebviewGone(false);
    EXPECT_EQ(outcome(bench.call("plugin:app|version", kOwn, "main", {{"Origin", "nope"}})),
              "500 Origin header is not a valid URL");
    EXPECT_TRUE(bench.seen.empty());
}

// Admission needs only the headers: a refused call's body is never read, and
// an admitted call's body is read at most up to the cap.
TEST(Dispatcher, BodiesAreReadOnlyForAdmittedCalls) {
    // One byte over the cap, so reading this body must fail.
    const std::string huge(platform::kMaxCallBytes + 1, ' ');
    struct Case {
        const char* command;
        const char* origin;
        std::string body;
        std::string result;
        int reads;
    } cases[] = {
        {"plugin:app|version", "http://localhost:3002", huge,
         "error \"Command plugin:app|version not allowed by ACL\"", 0},
        {"plugin:updater|check", kRemote, huge,
         "error \"Command plugin:updater|check not allowed by ACL\"", 0},
        {"plugin:app|version", kRemote, huge,
         "500 request body is larger than " + std::to_string(platform::kMaxCallBytes) + " bytes",
         1},
        {"plugin:app|version", kOwn, "{}", "ok \"app|version\"", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " from " + c.origin);
        Bench bench;
        bench.body = c.body;
        EXPECT_EQ(outcome(bench.call(c.command, c.origin)), c.result);
        EXPECT_EQ(bench.bodyReads, c.reads);
    }
}

// A wrong key gets no response at all. The log names the failure without echoing either key.
TEST(Dispatcher, WrongKeyGetsNoReplyAndLogsNoKey) {
    Bench bench;
    ::testing::internal::CaptureStderr();
    auto reply = bench.call("plugin:app|version", kOwn, "main",
                            {{"Pensly-Invoke-Key", "ZZZZZZZZZZZZZZZZZZZZ"}});
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(reply.has_value());
    EXPECT_TRUE(bench.seen.empty());
    EXPECT_NE(log.find("wrong key"), std::string::npos);
    EXPECT_EQ(log.find("ZZZZ"), std::string::npos);
    EXPECT_EQ(log.find(kKey), std::string::npos);
    // Exactly one newline means the refusal was logged as a single line.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST(Dispatcher, ReRegisteringReplacesTheHandler) {
    Bench bench;
    // Registering "app" again replaces the family, so version now answers the new JSON object.
    bench.dispatcher.registerFamily({"app", {{"version", [](Invocation&) -> Result<Answer> {
                                                  return json{{"replaced", true}};
                                              }}}});
    EXPECT_EQ(outcome(bench.call("plugin:app|version", kOwn)), "ok {\"replaced\":true}");
}

TEST(Dispatcher, AnswersFromATaskAndOnlyOnce) {
    Bench bench;
    bench.dispatcher.registerFamily(
        {"app", {{"version", [&bench](Invocation& call) -> Result<Answer> {
                      bench.host.spawn([call = std::move(call)] {
                          call.resolve("first");
                          call.reject("second");
                      });
                      return Answer::later();
                  }}}});
    std::optional<platform::SchemeResponse> reply;
    int replies = 0;
    platform::SchemeRequest request;
    request.method = "POST";
    request.uri = "ipc://localhost/plugin:app|version";
    request.headers = {{"Pensly-Invoke-Key", std::string(kKey)},
                       {"Origin", kOwn},
                       {"Pensly-Callback", "1"},
                       {"Pensly-Error", "2"}};
    bench.transports.scheme.serve("main", "main", request, [&](platform::SchemeResponse r) {
        ++replies;
        reply = std::move(r);
    });
    EXPECT_EQ(replies, 0);
    bench.host.runTasks();
    // Exactly one response arrives after the task runs, and it is the resolve, not the reject.
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(outcome(reply), "ok \"first\"");
}

// A handler that throws still answers: the exception's message comes back as an error reply.
TEST(Dispatcher, ThrowingHandlerStillAnswers) {
    Bench bench;
    bench.dispatcher.registerFamily(
        {"app", {{"version", [](Invocation&) -> Result<Answer> {
                      throw std::runtime_error("boom");
                  }}}});
    EXPECT_EQ(outcome(bench.call("plugin:app|version", kOwn)), "error \"boom\"");
}

// A message-handler call with callback id 11, error id 12, an empty payload and the key, by
// default Bench's key.
json message(const std::string& cmd, std::string key = std::string(kKey)) {
    return {{"cmd", cmd},
            {"callback", 11},
            {"error", 12},
            {"payload", json::object()},
            {"__penslyKey", key}};
}

TEST(Dispatcher, MessageHandlerTransport) {
    Bench bench;
    // In order: an own-origin success, a remote call refused by ACL, unparsable JSON, and an
    // origin that is not a URL. The last produces no script, which is why only three scripts
    // exist.
    bench.transports.message.serve("main", "main", "https://pensly.app/notes",
                                   message("plugin:app|version").dump());
    bench.transports.message.serve("main", "main", "http://localhost:3001/notes",
                                   message("plugin:updater|check").dump());
    bench.transports.message.serve("main", "main", "https://pensly.app/notes", "{not json");
    bench.transports.message.serve("main", "main", "not a url",
                                   message("plugin:app|version").dump());
    ::testing::internal::CaptureStderr();
    // A wrong key is only logged. No script answers it.
    bench.transports.message.serve("main", "main", "https://pensly.app/notes",
                                   message("plugin:app|version", "wrong").dump());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("wrong key"), std::string::npos);

    auto scripts = bench.host.scripts();
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(scripts[0].first, "main");
    // Success runs callback 11 with the result, and the refusal runs error id 12 with the ACL
    // message.
    EXPECT_EQ(scripts[0].second, "window.__PENSLY_BRIDGE__.runCallback(11, \"app|version\")");
    EXPECT_EQ(scripts[1].second, "window.__PENSLY_BRIDGE__.runCallback(12, \"Command "
                                 "plugin:updater|check not allowed by ACL\")");
    EXPECT_TRUE(scripts[2].second.starts_with("console.error(\"parse error")) << scripts[2].second;
}

// A small call's reply settles its post ("1"/"0" and the JSON text) and no
// script is evaluated for it; other messages, and posts the backend cannot
// settle, are answered by scripts as before.
TEST(Dispatcher, SmallCallsSettleTheirPost) {
    struct Case {
        std::string what;
        json call;
        bool settles;
        std::string expected; // the answer, or the script
    };
    // Marks a message as small, which lets its reply settle the post instead of running a script.
    auto small = [](std::string cmd) {
        json m = message(cmd);
        m["small"] = true;
        return m;
    };
    // A settled answer is "1" for success or "0" for error, followed by the JSON text.
    const std::vector<Case> cases{
        {"success", small("plugin:app|version"), true, "1\"app|version\""},
        {"refused", small("plugin:shell|execute"), true,
         "0\"Command plugin:shell|execute not allowed by ACL\""},
        {"not small", message("plugin:app|version"), false,
         "window.__PENSLY_BRIDGE__.runCallback(11, \"app|version\")"},
    };
    for (const auto& c : cases) {
        Bench bench;
        std::vector<std::string> answers;
        // The fourth argument is the way to settle the post. When it is given, a small call is
        // answered only through it.
        bench.transports.message.serve("main", "main", "https://pensly.app/notes", c.call.dump(),
                                       [&](std::string text) { answers.push_back(text); });
        auto scripts = bench.host.scripts();
        if (c.settles) {
            EXPECT_EQ(answers, std::vector<std::string>{c.expected}) << c.what;
            EXPECT_TRUE(scripts.empty()) << c.what;
        } else {
            EXPECT_TRUE(answers.empty()) << c.what;
            ASSERT_EQ(scripts.size(), 1u) << c.what;
            EXPECT_EQ(scripts[0].second, c.expected) << c.what;
        }
    }
    // Without a way to settle the post, a small call's reply is a script.
    Bench bench;
    bench.transports.message.serve("main", "main", "https://pensly.app/notes",
                                   small("plugin:app|version").dump());
    auto scripts = bench.host.scripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].second.find("app|version"), std::string::npos) << scripts[0].second;
}

// A copy of a scheme call that the page resends by the message handler gets
// the first call's reply and is not carried out again; a copy with a wrong
// key gets nothing, and a copy of a call never seen is carried out.
TEST(Dispatcher, ResentCopiesGetTheSchemeCallsReply) {
    // This first scheme call carries ids 1 and 2 and runs the handler once.
    Bench bench;
    EXPECT_EQ(outcome(bench.call("plugin:app|version", kOwn)), "ok \"app|version\"");
    // Builds a resent copy of app/version with the chosen callback and error ids and key.
    auto copy = [](std::uint32_t callback, std::uint32_t error, std::string key) {
        json m = message("plugin:app|version", std::move(key));
        m["callback"] = callback;
        m["error"] = error;
        m["resent"] = true;
        return m.dump();
    };
    ::testing::internal::CaptureStderr();
    bench.transports.message.serve("main", "main", "https://pensly.app/notes", copy(1, 2, "wrong"));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("wrong key"), std::string::npos);
    // Ids 1 and 2 match the earlier scheme call, so the copy gets that call's reply by callback 1
    // without running the handler. Ids 5 and 6 match nothing, so that copy runs.
    bench.transports.message.serve("main", "main", "https://pensly.app/notes",
                                   copy(1, 2, std::string(kKey)));
    bench.transports.message.serve("main", "main", "https://pensly.app/notes",
                                   copy(5, 6, std::string(kKey)));
    // Two runs: the scheme call and the unmatched 5/6 copy.
    EXPECT_EQ(bench.seen.size(), 2u);
    auto scripts = bench.host.scripts();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0].second, "window.__PENSLY_BRIDGE__.runCallback(1, \"app|version\")");
    EXPECT_EQ(scripts[1].second, "window.__PENSLY_BRIDGE__.runCallback(5, \"app|version\")");
}

// A message whose ids and key can be read gets its one answer even when the
// rest of it is wrong; without them (or with a wrong key) nothing can be
// answered.
TEST(Dispatcher, UnreadableMessagesAreAnsweredWhenTheyCanBe) {
    // Builds a valid message and then applies one defect to it.
    auto spoiled = [](std::function<void(json&)> spoil, std::string key = std::string(kKey)) {
        json m = message("plugin:app|version", std::move(key));
        spoil(m);
        return m.dump();
    };
    // A header name containing a space is invalid.
    auto badHeader = [](json& m) { m["options"] = {{"headers", {{"bad name", "x"}}}}; };
    struct Case {
        const char* name;
        std::string text;
        std::string script; // "" for none
    } cases[] = {
        {"bad header", spoiled(badHeader),
         "window.__PENSLY_BRIDGE__.runCallback(12, \"invalid header `bad name` `x`\")"},
        {"bad command", spoiled([](json& m) { m["cmd"] = 5; }),
         "window.__PENSLY_BRIDGE__.runCallback(12, \"invalid type: integer `5`, expected a "
         "string\")"},
        {"bad header and a wrong key", spoiled(badHeader, "wrong"), ""},
        {"no error id", spoiled([](json& m) { m.erase("error"); }),
         "console.error(\"missing field `error`\");"},
        {"no key", spoiled([](json& m) {
             m.erase("__penslyKey");
             m["cmd"] = 5;
         }),
         "console.error(\"invalid type: integer `5`, expected a string\");"},
        {"too long", "{\"cmd\":\"" + std::string(platform::kMaxCallBytes, 'x') + "\"}",
         "console.error(\"message is larger than " + std::to_string(platform::kMaxCallBytes) +
             " bytes\");"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        ::testing::internal::CaptureStderr();
        bench.transports.message.serve("main", "main", "https://pensly.app/notes", c.text);
        std::string log = ::testing::internal::GetCapturedStderr();
        auto scripts = bench.host.scripts();
        // No handler runs in any of these cases.
        EXPECT_TRUE(bench.seen.empty());
        if (c.script.empty()) {
            EXPECT_TRUE(scripts.empty());
            EXPECT_NE(log.find("wrong key"), std::string::npos);
        } else {
            ASSERT_EQ(scripts.size(), 1u);
            EXPECT_EQ(scripts[0].second, c.script);
        }
    }
}

} // namespace
} // namespace pensly::bridge
