/*
 * Tests how a custom-scheme IPC request becomes either a bridge call or a reply. A read first asks
 * methodResponse, which answers any non-POST request by itself; a POST goes to readSchemeCall,
 * which checks five headers in a fixed order, then compares the invoke key, then asks the
 * admission callback, and only then reads and decodes the body. The result is a SchemeRead holding
 * a response, WrongKey or a BridgeRequest. The Fixture builds a request that passes every check
 * and counts body reads and admission calls, so each test can show how far a spoiled request got.
 * schemeReply turns a Reply into the response sent back.
 */
#include "bridge/scheme_transport.h"

#include "platform/request_limits.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>

namespace pensly::bridge {
namespace {

// The key the reader is given in every test; the fixture sends the same value, so only tests that
// change the header see a mismatch.
constexpr std::string_view kKey = "0123456789abcdefABCD";

std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}
std::string text(const std::vector<std::uint8_t>& b) {
    return {b.begin(), b.end()};
}

// A request with every header right; tests take headers away or spoil them.
struct Fixture {
    platform::SchemeRequest request;
    std::string body = R"({"a":1})";
    // Counts calls of readBody, so tests can prove the body was never touched.
    int reads = 0;
    // What admission answers, and how often it was asked.
    bool granted = true;
    int admissions = 0;

    Fixture() {
        request.method = "POST";
        // The encoded path decodes to plugin:event|listen, which admission splits into family
        // event and command listen.
        request.uri = "ipc://localhost/plugin%3Aevent%7Clisten";
        request.headers = {{"Content-Type", "application/json"},
                           {"Pensly-Invoke-Key", std::string(kKey)},
                           {"Origin", "https://pensly.app"},
                           {"Pensly-Callback", "1"},
                           {"Pensly-Error", "2"}};
        request.readBody = [this] {
            ++reads;
            return bytes(body);
        };
    }
    void set(const std::string& name, std::optional<std::string> value) {
        // Removes every header with exactly this name, so the spelling must match the fixture's; a
        // nullopt value leaves the header removed.
        std::erase_if(request.headers, [&](const auto& h) { return h.first == name; });
        if (value) request.headers.emplace_back(name, *value);
    }
    // Read as the transport reads: the method first, then the call.
    SchemeRead read(std::string_view key = kKey) {
        // Any answer from methodResponse becomes the whole read, before a single header is looked
        // at.
        if (auto response = methodResponse(request)) return std::move(*response);
        // The admission callback counts itself and returns the name split from the command, with
        // whatever granted holds at the moment of the call.
        return readSchemeCall(request, key, [this](const BridgeRequest& head) {
            ++admissions;
            return Admission{splitCommandName(head.command), granted};
        });
    }
};

std::string header(const platform::SchemeResponse& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    // A marker that is no real header value, so an absent header shows plainly in a failed
    // expectation.
    return "<absent>";
}

const std::string* findHeaderForTest(const platform::Headers& headers) {
    // Compares names exactly, unlike the reader; the random test only ever uses this spelling, so
    // that is enough there.
    for (const auto& [k, v] : headers)
        if (k == "Pensly-Invoke-Key") return &v;
    return nullptr;
}

void expectCors(const platform::SchemeResponse& r) {
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(header(r, "Access-Control-Expose-Headers"), "Pensly-Response");
}

// The 500 text of a read, or "" when it did not end in a reply.
std::string refusal(const SchemeRead& read) {
    // WrongKey and BridgeRequest reads give "", which matches none of the fault texts; callers
    // tell those apart themselves.
    auto* r = std::get_if<platform::SchemeResponse>(&read);
    if (!r) return "";
    // Each refusal from readSchemeCall is a 500 with a plain-text message and the CORS headers.
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(header(*r, "Content-Type"), "text/plain");
    expectCors(*r);
    return text(r->body);
}

struct HeaderFault {
    std::string header;
    std::optional<std::string> value; // nullopt: removed
    std::string message;
};

TEST(SchemeReader, EachHeaderFaultHasItsText) {
    // Control bytes and bytes outside ASCII make a header "not a string"; the numeric headers take
    // decimal digits only, up to 4294967295, so "-1", "1.5", "" and 4294967296 fail. A malformed
    // content type is unknown, while a well-formed but unsupported one is named back in lower case
    // without its parameters.
    const std::vector<HeaderFault> faults = {
        {"Content-Type", "application json", "unknown content type"},
        {"Content-Type", "application/json; charset", "unknown content type"},
        {"Content-Type", "/json", "unknown content type"},
        {"Pensly-Invoke-Key", std::nullopt, "missing Pensly-Invoke-Key header"},
        {"Pensly-Invoke-Key", "ab\x01", "Pensly-Invoke-Key header value must be a string"},
        {"Origin", std::nullopt, "missing Origin header"},
        {"Origin", "https://pens\xC3\xA9.app", "Origin header value must be a string"},
        {"Origin", "null", "Origin header is not a valid URL"},
        {"Origin", "https://[::1", "Origin header is not a valid URL"},
        {"Pensly-Callback", std::nullopt, "missing Pensly-Callback header"},
        {"Pensly-Callback", "1\x7F", "Pensly-Callback header value must be a string"},
        {"Pensly-Callback", "abc", "Pensly-Callback header value must be a numeric string"},
        {"Pensly-Callback", "-1", "Pensly-Callback header value must be a numeric string"},
        {"Pensly-Callback", "4294967296", "Pensly-Callback header value must be a numeric string"},
        {"Pensly-Callback", "", "Pensly-Callback header value must be a numeric string"},
        {"Pensly-Error", std::nullopt, "missing Pensly-Error header"},
        {"Pensly-Error", "\t\x80", "Pensly-Error header value must be a string"},
        {"Pensly-Error", "1.5", "Pensly-Error header value must be a numeric string"},
        {"Content-Type", "text/plain", "content type text/plain is not implemented"},
        {"Content-Type", "Multipart/Form-Data; boundary=x",
         "content type multipart/form-data is not implemented"},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.header + " " + f.value.value_or("<removed>"));
        Fixture fx;
        fx.set(f.header, f.value);
        EXPECT_EQ(refusal(fx.read()), f.message);
        EXPECT_EQ(fx.reads, 0) << "a header fault must not touch the body";
    }
}

TEST(SchemeReader, FaultsAreReportedInTheOrderOfTheChecks) {
    // Every fault present; taking them away one by one reveals the order.
    const std::vector<HeaderFault> order = {
        {"Content-Type", "application/json", "unknown content type"},
        {"Pensly-Invoke-Key", std::string(kKey), "missing Pensly-Invoke-Key header"},
        {"Origin", "https://pensly.app", "missing Origin header"},
        {"Pensly-Callback", "1", "missing Pensly-Callback header"},
        {"Pensly-Error", "2", "missing Pensly-Error header"},
    };
    Fixture fx;
    // Start with all five checks failing: the content type spoiled and the other four headers
    // removed.
    fx.set("Content-Type", "bogus");
    for (const auto& step : order) {
        if (step.header != "Content-Type") fx.set(step.header, std::nullopt);
    }
    for (const auto& step : order) {
        // The first failing check reports; restoring its header moves the failure on to the next
        // check in the list.
        EXPECT_EQ(refusal(fx.read()), step.message);
        fx.set(step.header, step.value);
    }
    // With all five headers restored the request reads through.
    EXPECT_TRUE(std::holds_alternative<BridgeRequest>(fx.read()));
}

TEST(SchemeReader, WrongKeyGetsNothingAndNeverReadsTheBody) {
    struct Case {
        std::string name;
        std::string body;
        std::optional<std::string> contentType;
    };
    const std::vector<Case> cases = {
        {"valid JSON", R"({"a":1})", "application/json"},
        {"garbage JSON", "{{{{", "application/json"},
        {"octets", "\x01\x02", "application/octet-stream"},
        {"no content type", "x", std::nullopt},
    };
    for (const auto& c : cases) {
        // Keys one character off, empty, one character longer, and shorter: each is refused before
        // the body, whatever the content type or body.
        for (std::string key : {"0123456789abcdefABCE", "", "0123456789abcdefABCD0", "short"}) {
            SCOPED_TRACE(c.name + " / key " + key);
            Fixture fx;
            fx.body = c.body;
            fx.set("Content-Type", c.contentType);
            fx.set("Pensly-Invoke-Key", key);
            EXPECT_TRUE(std::holds_alternative<WrongKey>(fx.read()));
            EXPECT_EQ(fx.reads, 0);
        }
    }
}

// Admission is asked once, after the key and before the body; a refused
// call comes back undecoded, its decision with it.
TEST(SchemeReader, AdmissionComesAfterTheKeyAndBeforeTheBody) {
    // A refused call gets no body read, so even an unparsable body yields "refused"; only an
    // admitted call reaches the JSON parser and its error. A wrong key or a header fault stops the
    // read before admission is asked.
    struct Case {
        const char* name;
        std::function<void(Fixture&)> setUp;
        int admissions, reads;
        std::string outcome; // "admitted", "refused", "wrong key" or the 500 text
    } cases[] = {
        {"admitted", [](Fixture&) {}, 1, 1, "admitted"},
        {"refused", [](Fixture& fx) { fx.granted = false; }, 1, 0, "refused"},
        {"refused with a bad body",
         [](Fixture& fx) {
             fx.granted = false;
             fx.body = "{\"a\":";
         },
         1, 0, "refused"},
        {"admitted with a bad body", [](Fixture& fx) { fx.body = "{\"a\":"; }, 1, 1,
         "parse error at line 1, column 6: syntax error while parsing value - unexpected end "
         "of input; expected '[', '{', or a literal"},
        {"wrong key", [](Fixture& fx) { fx.set("Pensly-Invoke-Key", "not the key"); }, 0, 0,
         "wrong key"},
        {"header fault", [](Fixture& fx) { fx.set("Pensly-Error", std::nullopt); }, 0, 0,
         "missing Pensly-Error header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        c.setUp(fx);
        auto read = fx.read();
        std::string outcome = refusal(read);
        // WrongKey carries no message, so the outcome is named here in place of refusal's empty
        // text.
        if (std::holds_alternative<WrongKey>(read)) outcome = "wrong key";
        if (auto* call = std::get_if<BridgeRequest>(&read)) {
            outcome = call->admission.granted ? "admitted" : "refused";
            // Admission received the command already split into family and command.
            EXPECT_EQ(call->admission.name.family, "event");
            EXPECT_EQ(call->admission.name.command, "listen");
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(fx.admissions, c.admissions);
        EXPECT_EQ(fx.reads, c.reads);
    }
}

TEST(SchemeReader, HeaderFaultsOutrankAWrongKey) {
    // Only what needs the body moves behind the key check.
    Fixture fx;
    fx.set("Pensly-Invoke-Key", "not the key");
    fx.set("Origin", std::nullopt);
    // The key is wrong too, yet the missing Origin is what gets reported.
    EXPECT_EQ(refusal(fx.read()), "missing Origin header");
    fx.set("Origin", "https://pensly.app");
    fx.set("Content-Type", "text/html");
    // An unsupported content type is a header fault as well and still outranks the wrong key.
    EXPECT_EQ(refusal(fx.read()), "content type text/html is not implemented");
    EXPECT_EQ(fx.reads, 0);
}

TEST(SchemeReader, ReadsAGoodRequest) {
    Fixture fx;
    // Both ends of the numeric range: the largest 32-bit value and zero.
    fx.set("Pensly-Callback", "4294967295");
    fx.set("Pensly-Error", "0");
    // A header the reader does not check is carried into the request unchanged.
    fx.request.headers.emplace_back("X-Extra", "yes");
    auto read = fx.read();
    ASSERT_TRUE(std::holds_alternative<BridgeRequest>(read));
    const auto& req = std::get<BridgeRequest>(read);
    EXPECT_EQ(req.command, "plugin:event|listen");
    EXPECT_EQ(req.callback, 4294967295u);
    EXPECT_EQ(req.error, 0u);
    EXPECT_EQ(req.key, kKey);
    // The Origin is kept as a parsed URL, whose href gains a trailing slash.
    EXPECT_EQ(req.callerUrl.href(), "https://pensly.app/");
    EXPECT_EQ(std::get<nlohmann::json>(req.body), nlohmann::json({{"a", 1}}));
    EXPECT_EQ(fx.reads, 1);
    bool extra = false;
    for (const auto& [k, v] : req.headers)
        extra = extra || (k == "X-Extra" && v == "yes");
    EXPECT_TRUE(extra);
}

TEST(SchemeReader, HeaderNamesAreCaseInsensitive) {
    Fixture fx;
    // Lower-cases every header name the fixture set.
    for (auto& [k, v] : fx.request.headers) {
        for (auto& c : k)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_TRUE(std::holds_alternative<BridgeRequest>(fx.read()));
}

TEST(SchemeReader, BodyFollowsTheContentType) {
    struct Case {
        std::optional<std::string> contentType;
        std::string body;
        bool json;
        nlohmann::json value;
    };
    // JSON is chosen by the media type alone, ignoring case, surrounding spaces and parameters,
    // and an empty JSON body reads as an empty object. Any other type, or none, keeps the body as
    // raw bytes.
    const std::vector<Case> cases = {
        {"application/json", "", true, nlohmann::json::object()},
        {"application/json", "[1,2]", true, nlohmann::json::array({1, 2})},
        {"application/json; charset=UTF-8", "null", true, nullptr},
        {"APPLICATION/JSON", "\"s\"", true, "s"},
        {" application/json ;charset=\"utf-8\"", "1", true, 1},
        {"application/octet-stream", "\x00\xFF", false, {}},
        {std::nullopt, "abc", false, {}},
        {"*/*", "abc", false, {}},
        {"application/json\xC3\xA9", "raw", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentType.value_or("<absent>"));
        Fixture fx;
        fx.body = c.body;
        fx.set("Content-Type", c.contentType);
        auto read = fx.read();
        ASSERT_TRUE(std::holds_alternative<BridgeRequest>(read)) << refusal(read);
        const auto& body = std::get<BridgeRequest>(read).body;
        if (c.json) {
            EXPECT_EQ(std::get<nlohmann::json>(body), c.value);
        } else {
            EXPECT_EQ(text(std::get<std::vector<std::uint8_t>>(body)), c.body);
        }
    }
}

TEST(SchemeReader, UnparsableJsonGetsTheReadersMessage) {
    Fixture fx;
    fx.body = "{\"a\":";
    // The JSON parser's own message is passed through as the refusal text.
    EXPECT_EQ(refusal(fx.read()),
              "parse error at line 1, column 6: syntax error while parsing value - "
              "unexpected end of input; expected '[', '{', or a literal");
    // Six hundred nested arrays hit the reader's depth limit before the missing end of input is
    // reported.
    fx.body = std::string(600, '[');
    EXPECT_EQ(refusal(fx.read()), "recursion limit exceeded");
}

TEST(SchemeReader, BodiesAreCappedWhateverTheirType) {
    // The cap counts raw body bytes, quotes included: a JSON string of kMaxCallBytes - 2 letters
    // plus two quotes is exactly the cap and passes, one letter more fails; raw octets pass at the
    // cap and fail one byte over.
    const std::string tooLarge =
        "request body is larger than " + std::to_string(platform::kMaxCallBytes) + " bytes";
    struct Case {
        const char* contentType;
        std::string body;
        bool refused;
    } cases[] = {
        {"application/json", "\"" + std::string(platform::kMaxCallBytes - 2, 'a') + "\"", false},
        {"application/json", "\"" + std::string(platform::kMaxCallBytes - 1, 'a') + "\"", true},
        {"application/octet-stream", std::string(platform::kMaxCallBytes, '\0'), false},
        {"application/octet-stream", std::string(platform::kMaxCallBytes + 1, '\0'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.contentType) + " of " + std::to_string(c.body.size()));
        Fixture fx;
        fx.set("Content-Type", c.contentType);
        fx.body = c.body;
        auto read = fx.read();
        // The body is read once even when it then turns out too large.
        EXPECT_EQ(fx.reads, 1);
        if (c.refused)
            EXPECT_EQ(refusal(read), tooLarge);
        else
            EXPECT_TRUE(std::holds_alternative<BridgeRequest>(read)) << refusal(read);
    }
}

TEST(SchemeReader, CommandIsTheDecodedPath) {
    struct Case {
        std::string uri, command;
    };
    // The query and fragment are cut off before percent escapes are decoded; invalid or cut-short
    // byte escapes each become the same three-byte sequence, an encoded slash stays in the
    // command, and no path gives an empty command.
    const std::vector<Case> cases = {
        {"ipc://localhost/plugin%3Aevent%7Clisten", "plugin:event|listen"},
        {"ipc://localhost/plugin:app|version", "plugin:app|version"},
        {"ipc://localhost/foo?x=1#y", "foo"},
        {"ipc://localhost/%FFa", "\xEF\xBF\xBD"
                                 "a"},
        {"ipc://localhost/%E2%82", "\xEF\xBF\xBD"},
        {"ipc://localhost/a%2Fb", "a/b"},
        {"ipc://localhost", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commandFromUri(c.uri), c.command) << c.uri;
}

TEST(SchemeReader, MethodsOtherThanPost) {
    Fixture fx;
    fx.request.method = "OPTIONS";
    auto read = fx.read();
    ASSERT_TRUE(std::holds_alternative<platform::SchemeResponse>(read));
    const auto& options = std::get<platform::SchemeResponse>(read);
    // The preflight reply is a 200 with an empty body and no Content-Type that allows any request
    // header.
    EXPECT_EQ(options.status, 200);
    EXPECT_EQ(header(options, "Access-Control-Allow-Headers"), "*");
    EXPECT_EQ(header(options, "Content-Type"), "<absent>");
    EXPECT_TRUE(options.body.empty());
    expectCors(options);

    // Method names match exactly, so lowercase post is refused like the others.
    for (std::string method : {"GET", "PUT", "DELETE", "post"}) {
        fx.request.method = method;
        auto r = fx.read();
        ASSERT_TRUE(std::holds_alternative<platform::SchemeResponse>(r)) << method;
        const auto& refused = std::get<platform::SchemeResponse>(r);
        EXPECT_EQ(refused.status, 405);
        EXPECT_EQ(text(refused.body), "only POST and OPTIONS are allowed");
        expectCors(refused);
    }
    // No method reply ever reads the body.
    EXPECT_EQ(fx.reads, 0);
}

TEST(SchemeReply, WritesTheReplyTable) {
    struct Case {
        Reply reply;
        std::string contentType, status, body;
    };
    // Every reply is sent as a 200, with success or failure carried in Pensly-Response; ofError
    // turns its message into a JSON string, while ofJson and ofErrorJson send their text as given.
    const std::vector<Case> cases = {
        {Reply::ofJson("{\"x\":1}"), "application/json", "ok", "{\"x\":1}"},
        {Reply::ofRaw({0, 1, 255}), "application/octet-stream", "ok",
         std::string("\x00\x01\xFF", 3)},
        {Reply::ofError("Command foo not found"), "application/json", "error",
         "\"Command foo not found\""},
        {Reply::ofErrorJson("{\"code\":3}"), "application/json", "error", "{\"code\":3}"},
    };
    for (const auto& c : cases) {
        auto r = schemeReply(c.reply);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(header(r, "Content-Type"), c.contentType);
        EXPECT_EQ(header(r, "Pensly-Response"), c.status);
        EXPECT_EQ(text(r.body), c.body);
        expectCors(r);
    }
}

} // namespace
} // namespace pensly::bridge

namespace pensly::bridge {
namespace {

// Random headers and bodies: the reader must always come back with one of its
// three outcomes, never throw, and never read a body without the key or for
// a refused call.
TEST(SchemeReader, SurvivesRandomInput) {
    // A fixed seed makes every run draw the same 3000 requests, so a failure can be replayed.
    std::mt19937 random(20240611);
    // A uniform draw from 0 to n - 1; n must be at least 1.
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    auto noise = [&](std::size_t max) {
        // The length runs from 0 to max, and each byte is drawn over all 256 values.
        std::string s(pick(max + 1), '\0');
        for (auto& c : s)
            c = static_cast<char>(pick(256));
        return s;
    };
    const std::vector<std::string> names = {"Content-Type", "Pensly-Invoke-Key", "Origin",
                                            "Pensly-Callback", "Pensly-Error"};
    const std::vector<std::string> values = {
        "application/json",         std::string(kKey), "https://pensly.app", "7", "*/*",
        "application/octet-stream", "text/plain;a=\"b"};
    // Bodies that stress the parser: empty, unterminated, a byte outside ASCII inside a string, a
    // lone surrogate escape, a number too large for a double, and deep nesting.
    const std::vector<std::string> bodies = {
        "", "{", "[[[[", "{\"a\":\"\xFF\"}", "\"\\ud800\"", "1e999999", std::string(2000, '[')};
    for (int i = 0; i < 3000; ++i) {
        Fixture fx;
        fx.request.headers.clear();
        for (const auto& name : names) {
            // Each header is left out a quarter of the time, filled with noise a quarter of the
            // time, and given one of the listed values half the time.
            switch (pick(4)) {
            case 0:
                break;
            case 1:
                fx.request.headers.emplace_back(name, noise(24));
                break;
            default:
                fx.request.headers.emplace_back(name, values[pick(values.size())]);
            }
        }
        // Half the runs force the right key afterwards, so the checks past the key are reached
        // often.
        if (pick(2)) fx.set("Pensly-Invoke-Key", std::string(kKey));
        fx.granted = pick(2) != 0;
        fx.body = pick(2) ? noise(64) : bodies[pick(bodies.size())];
        // Random path bytes exercise command decoding on arbitrary input.
        fx.request.uri = "ipc://localhost/" + noise(16);
        SchemeRead read;
        ASSERT_NO_THROW(read = fx.read());
        const std::string* key = findHeaderForTest(fx.request.headers);
        // Rules that must hold whatever the outcome: no body read without the exact key, none for
        // a refused call, and admission asked at most once.
        if (!key || *key != kKey) {
            EXPECT_EQ(fx.reads, 0);
        }
        if (!fx.granted) {
            EXPECT_EQ(fx.reads, 0);
        }
        EXPECT_LE(fx.admissions, 1);
        // The method stays POST, so any response here is a refusal and must be a 500.
        if (auto* r = std::get_if<platform::SchemeResponse>(&read)) {
            EXPECT_EQ(r->status, 500);
        }
    }
}

} // namespace
} // namespace pensly::bridge
