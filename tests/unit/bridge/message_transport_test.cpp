/*
 * Checks readMessageHandlerText, which takes the address of the sending frame and the text a page
 * posted, and returns one of three MessageRead alternatives. A valid message gives a
 * BridgeRequest. A frame with no usable address gives MessageDropped. A malformed message gives a
 * MessageFailure whose script is one console.error call. goodMessage is the valid base that each
 * test trims or spoils, and the seeded random test checks that reading never throws.
 */
#include "bridge/message_transport.h"

#include <gtest/gtest.h>

#include <random>

namespace pensly::bridge {
namespace {

using nlohmann::json;

// Every member is set here, so tests only need to erase or overwrite. error is 4294967295, the
// largest u32, so the top of the accepted range is exercised.
json goodMessage() {
    return {{"cmd", "plugin:app|version"},
            {"callback", 1},
            {"error", 4294967295u},
            {"payload", {{"a", 1}}},
            {"options", {{"headers", {{"X-A", "b"}}}, {"customProtocolIpcBlocked", true}}},
            {"__penslyKey", "key"}};
}

TEST(MessageReader, ReadsAMessage) {
    // No small member is set, so callerUrl keeps the frame's full address, including its query and
    // fragment.
    auto read = readMessageHandlerText("https://pensly.app/notes?x#y", goodMessage().dump());
    ASSERT_TRUE(std::holds_alternative<BridgeRequest>(read));
    const auto& r = std::get<BridgeRequest>(read);
    EXPECT_EQ(r.command, "plugin:app|version");
    EXPECT_EQ(r.callback, 1u);
    EXPECT_EQ(r.error, 4294967295u);
    EXPECT_EQ(std::get<json>(r.body), json({{"a", 1}}));
    // The header map comes from options.headers. customProtocolIpcBlocked must be a boolean, but
    // it has no field checked here.
    EXPECT_EQ(r.headers, (platform::Headers{{"X-A", "b"}}));
    EXPECT_EQ(r.key, "key");
    EXPECT_EQ(r.callerUrl.href(), "https://pensly.app/notes?x#y");
}

// A member that is absent and a member that is null read differently. With payload missing, the
// body is an empty object. With payload set to null, the body stays null. A null options member is
// accepted too.
TEST(MessageReader, OptionalMembers) {
    json m = goodMessage();
    m.erase("options");
    m.erase("payload");
    auto read = readMessageHandlerText("https://pensly.app/", m.dump());
    ASSERT_TRUE(std::holds_alternative<BridgeRequest>(read));
    EXPECT_EQ(std::get<json>(std::get<BridgeRequest>(read).body), json::object());
    m["options"] = nullptr;
    m["payload"] = nullptr;
    read = readMessageHandlerText("https://pensly.app/", m.dump());
    ASSERT_TRUE(std::holds_alternative<BridgeRequest>(read));
    EXPECT_TRUE(std::get<json>(std::get<BridgeRequest>(read).body).is_null());
}

// Each of these frame strings, including the literal text null, gives MessageDropped rather than a
// failure script, unlike the malformed messages below.
TEST(MessageReader, FrameWithoutAUrlIsDropped) {
    for (std::string frame : {"", "about blank", "null"})
        EXPECT_TRUE(std::holds_alternative<MessageDropped>(
            readMessageHandlerText(frame, goodMessage().dump())))
            << frame;
}

// Each case spoils one member of a fresh goodMessage and gives the exact text the reader must
// report. The expected script wraps that text as a JSON string literal, so missing field `cmd`
// becomes console.error("missing field `cmd`");.
TEST(MessageReader, FaultsBecomeAConsoleError) {
    struct Case {
        std::function<void(json&)> spoil;
        std::string message;
    };
    // A number of the right kind but out of the u32 range (-1, or 4294967296, one above the
    // largest) is an invalid value. A string or a float is an invalid type. Header faults quote
    // both the name and the value.
    const std::vector<Case> cases = {
        {[](json& m) { m.erase("cmd"); }, "missing field `cmd`"},
        {[](json& m) { m["cmd"] = 5; }, "invalid type: integer `5`, expected a string"},
        {[](json& m) { m.erase("callback"); }, "missing field `callback`"},
        {[](json& m) { m["callback"] = "1"; }, "invalid type: string \"1\", expected u32"},
        {[](json& m) { m["error"] = -1; }, "invalid value: integer `-1`, expected u32"},
        {[](json& m) { m["error"] = 4294967296u; },
         "invalid value: integer `4294967296`, expected u32"},
        {[](json& m) { m["error"] = 1.5; }, "invalid type: floating point `1.5`, expected u32"},
        {[](json& m) { m.erase("__penslyKey"); }, "missing field `__penslyKey`"},
        {[](json& m) { m["options"] = 1; },
         "invalid type: integer `1`, expected an options object"},
        {[](json& m) {
             m["options"]["headers"] = {{"X-A", 1}};
         },
         "invalid header `X-A` `1`"},
        {[](json& m) {
             m["options"]["headers"] = {{"Bad Name", "v"}};
         },
         "invalid header `Bad Name` `v`"},
        {[](json& m) {
             // The expected message keeps the raw newline. The dump below turns it into an escape,
             // so the script still stays on one line.
             m["options"]["headers"] = {{"X-A", "a\nb"}};
         },
         "invalid header `X-A` `a\nb`"},
        {[](json& m) { m["options"]["headers"] = json::array(); },
         "invalid type: sequence, expected a map of header names to values"},
        {[](json& m) { m["options"]["customProtocolIpcBlocked"] = "yes"; },
         "invalid type: string \"yes\", expected a boolean"},
        {[](json& m) { m = json::array(); }, "invalid type: sequence, expected a message object"},
    };
    // Every case copies goodMessage again, so no spoil carries over into the next case.
    for (const auto& c : cases) {
        json m = goodMessage();
        c.spoil(m);
        auto read = readMessageHandlerText("https://pensly.app/", m.dump());
        ASSERT_TRUE(std::holds_alternative<MessageFailure>(read)) << c.message;
        EXPECT_EQ(std::get<MessageFailure>(read).script,
                  "console.error(" + json(c.message).dump() + ");");
    }
    // Text that is not JSON fails with the parser's own message. Only its opening is fixed here.
    auto garbage = readMessageHandlerText("https://pensly.app/", "{\"cmd\": tru");
    ASSERT_TRUE(std::holds_alternative<MessageFailure>(garbage));
    EXPECT_TRUE(std::get<MessageFailure>(garbage).script.starts_with(
        "console.error(\"parse error at line 1"));
}

TEST(MessageRead, SmallCallsNameTheOriginOfTheirDocument) {
    // The call text is left unclosed, so each case appends either a small member or just the
    // closing brace.
    const std::string call = R"({"cmd":"c","callback":1,"error":2,"payload":{},"__penslyKey":"k")";
    struct Case {
        std::string frame;
        std::string small;
        std::string caller;
    };
    const Case cases[] = {
        {"https://pensly.app/notes/a?b#c", R"(,"small":true})", "https://pensly.app/"},
        {"http://127.0.0.1:8080/x", R"(,"small":true})", "http://127.0.0.1:8080/"},
        {"https://pensly.app:443/x", R"(,"small":true})", "https://pensly.app/"},
        {"pensly://localhost/index.html", R"(,"small":true})", "pensly://localhost"},
        // Fallen-back calls keep the document's address.
        {"https://pensly.app/notes/a?b", "}", "https://pensly.app/notes/a?b"},
        {"https://pensly.app/notes/a", R"(,"small":"yes"})", "https://pensly.app/notes/a"},
    };
    for (const auto& c : cases) {
        auto read = readMessageHandlerText(c.frame, call + c.small);
        ASSERT_TRUE(std::holds_alternative<BridgeRequest>(read)) << c.frame;
        const auto& request = std::get<BridgeRequest>(read);
        EXPECT_EQ(request.callerUrl.href(), c.caller) << c.frame;
        // request.small is true only for the case that appends the boolean true.
        EXPECT_EQ(request.small, c.small == R"(,"small":true})") << c.frame;
    }
}

} // namespace
} // namespace pensly::bridge

namespace pensly::bridge {
namespace {

// Random texts and randomly spoiled messages: reading never throws and every
// failure script is one console.error call.
TEST(MessageReader, SurvivesRandomInput) {
    // The fixed seed 7 makes every run see the same 3000 inputs, so any failure can be reproduced.
    std::mt19937 random(7);
    // Returns a uniform index from 0 to n-1. n must be at least 1.
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    // Replacement values that break the members' rules: null, a bool, a negative and an
    // out-of-range integer, a float, raw high bytes, empty containers, and an object holding a raw
    // byte.
    const std::vector<json> values = {nullptr,
                                      true,
                                      -1,
                                      4294967296u,
                                      1.5,
                                      "x",
                                      "\xFF\xFE",
                                      json::array(),
                                      json::object(),
                                      json{{"a", "\xC0"}}};
    const std::vector<std::string> members = {"cmd",     "callback", "error",
                                              "payload", "options",  "__penslyKey"};
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        // About one input in three is random bytes, 0 to 79 of them. The rest are goodMessage with
        // up to two members overwritten, and half of those also get a header whose value is
        // random.
        if (pick(3) == 0) {
            text.resize(pick(80));
            for (auto& c : text)
                c = static_cast<char>(pick(256));
        } else {
            json m = goodMessage();
            for (std::size_t k = pick(3); k > 0; --k)
                m[members[pick(members.size())]] = values[pick(values.size())];
            if (pick(2)) m["options"] = {{"headers", {{"X", values[pick(values.size())]}}}};
            // error_handler_t::replace makes dump substitute replacement characters for invalid
            // UTF-8 instead of throwing, so every input can be produced as text.
            text = m.dump(-1, ' ', false, json::error_handler_t::replace);
        }
        MessageRead read;
        ASSERT_NO_THROW(read = readMessageHandlerText("https://pensly.app/", text));
        // Whatever a failure says, its script must be a single console.error call on a single
        // line.
        if (auto* failure = std::get_if<MessageFailure>(&read)) {
            EXPECT_TRUE(failure->script.starts_with("console.error(\"")) << failure->script;
            EXPECT_TRUE(failure->script.ends_with("\");")) << failure->script;
            EXPECT_EQ(failure->script.find('\n'), std::string::npos);
        }
    }
}

} // namespace
} // namespace pensly::bridge
