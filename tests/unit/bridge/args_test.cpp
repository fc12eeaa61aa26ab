/*
 * Checks the reader that pulls named, typed values out of a call Body for one command and returns
 * either the value or an error whose message starts with "invalid args `key` for command `cmd`: ".
 * Each test builds a Body from JSON or from bytes, wraps it in Args with a command name, and
 * compares the value read or the exact error text. Required readers fail on absent keys. Optional
 * readers turn absent or null into nullopt but still reject a present value of the wrong type.
 * Custom readers run a caller-supplied validator and keep the same prefix.
 */
#include "bridge/args.h"

#include <gtest/gtest.h>

namespace pensly::bridge {
namespace {

using nlohmann::json;

// Turns a result into comparable text, so an unexpected success shows up as a mismatch with a
// marker rather than a crash on error().
std::string error(const auto& result) {
    return result ? std::string("<no error>") : result.error().message;
}

TEST(Args, ProcessExitCode) {
    // "plugin:process|exit" reads a required i32 "code".
    struct Case {
        json body;
        std::string message;
    };
    // Every failure for key `code` of command `exit` carries this prefix; only the cause after it
    // differs per case.
    const std::string prefix = "invalid args `code` for command `exit`: ";
    // An empty object and an array body both count as a missing key. 1.0 is rejected even though
    // it is whole: floats never pass as integers. 2147483648 is INT32_MAX + 1 and -2147483649 is
    // INT32_MIN - 1, so they fail as values, not types.
    const std::vector<Case> cases = {
        {json::object(), prefix + "command exit missing required key code"},
        {json::array(), prefix + "command exit missing required key code"},
        {{{"code", json::object()}}, prefix + "invalid type: map, expected i32"},
        {{{"code", json::array()}}, prefix + "invalid type: sequence, expected i32"},
        {{{"code", 1.5}}, prefix + "invalid type: floating point `1.5`, expected i32"},
        {{{"code", 1.0}}, prefix + "invalid type: floating point `1.0`, expected i32"},
        {{{"code", "1"}}, prefix + "invalid type: string \"1\", expected i32"},
        {{{"code", nullptr}}, prefix + "invalid type: null, expected i32"},
        {{{"code", true}}, prefix + "invalid type: boolean `true`, expected i32"},
        {{{"code", 2147483648u}}, prefix + "invalid value: integer `2147483648`, expected i32"},
        {{{"code", -2147483649}}, prefix + "invalid value: integer `-2147483649`, expected i32"},
    };
    for (const auto& c : cases) {
        Body body = c.body;
        EXPECT_EQ(error(Args(body, "exit").i32("code")), c.message) << c.body.dump();
    }
    // The lower bound itself, -2147483648, is accepted, so the range check is inclusive.
    Body good = json{{"code", -2147483648}};
    EXPECT_EQ(*Args(good, "exit").i32("code"), INT32_MIN);
    // A bytes body has no keys at all, so the error names the bytes payload instead of reporting a
    // missing key.
    Body bytes = std::vector<std::uint8_t>{1, 2};
    EXPECT_EQ(
        error(Args(bytes, "exit").i32("code")),
        prefix +
            "command exit expected a value for key code but the IPC call used a bytes payload");
}

TEST(Args, TypedReaders) {
    // One body holds a value for each reader. "u" is UINT32_MAX and "big" is UINT64_MAX, so each
    // sits exactly at the edge of the reader meant to accept it.
    Body body = json{{"u", 4294967295u},
                     {"neg", -1},
                     {"f", 2},
                     {"b", false},
                     {"s", "text"},
                     {"list", {"a", "b"}},
                     {"bytes", {0, 255}},
                     {"ch", "__CHANNEL__:12"},
                     {"null", nullptr},
                     {"big", 18446744073709551615u}};
    Args args(body, "cmd");
    EXPECT_EQ(*args.u32("u"), 4294967295u);
    // The same -1 fails as u32 but reads as i64 on the next check: the range is judged by the
    // requested type.
    EXPECT_EQ(error(args.u32("neg")),
              "invalid args `neg` for command `cmd`: invalid value: integer `-1`, expected u32");
    EXPECT_EQ(*args.i64("neg"), -1);
    EXPECT_EQ(*args.u64("big"), 18446744073709551615u);
    // UINT64_MAX is above the i64 maximum, so i64 rejects what u64 accepted.
    EXPECT_EQ(error(args.i64("big")), "invalid args `big` for command `cmd`: invalid value: "
                                      "integer `18446744073709551615`, expected i64");
    // An integer widens to f64, though a float never narrows to an integer.
    EXPECT_EQ(*args.f64("f"), 2.0);
    EXPECT_EQ(*args.boolean("b"), false);
    EXPECT_EQ(*args.string("s"), "text");
    EXPECT_EQ(error(args.string("f")),
              "invalid args `f` for command `cmd`: invalid type: integer `2`, expected a string");
    EXPECT_EQ(*args.strings("list"), (std::vector<std::string>{"a", "b"}));
    // strings stops at the first bad element: here the integer 0 at the head of "bytes".
    EXPECT_EQ(
        error(args.strings("bytes")),
        "invalid args `bytes` for command `cmd`: invalid type: integer `0`, expected a string");
    EXPECT_EQ(*args.bytes("bytes"), (std::vector<std::uint8_t>{0, 255}));
    EXPECT_EQ(*args.channelId("ch"), 12u);
    EXPECT_EQ(error(args.channelId("s")),
              "invalid args `s` for command `cmd`: invalid value: string \"text\", "
              "expected a channel reference of the form __CHANNEL__:<id>");
    // any returns the raw JSON, null included; only an absent key fails.
    EXPECT_TRUE(args.any("null")->is_null());
    EXPECT_EQ(error(args.any("absent")),
              "invalid args `absent` for command `cmd`: command cmd missing required key absent");
}

TEST(Args, OptionalArguments) {
    Body body = json{{"label", ""}, {"none", nullptr}, {"n", 3}, {"wrong", 1}};
    Args args(body, "inner_size");
    // An empty string is a present value, not a missing one.
    EXPECT_EQ(*args.optString("label"), std::optional<std::string>(""));
    EXPECT_EQ(*args.optString("none"), std::nullopt);
    EXPECT_EQ(*args.optString("absent"), std::nullopt);
    EXPECT_EQ(*args.optI32("n"), std::optional<std::int32_t>(3));
    EXPECT_EQ(*args.optAny("none"), std::nullopt);
    // Optional readers forgive absence and null only; a wrong type still fails with the usual
    // message.
    EXPECT_EQ(error(args.optString("wrong")), "invalid args `wrong` for command `inner_size`: "
                                              "invalid type: integer `1`, expected a string");
    Body bytes = std::vector<std::uint8_t>{};
    // The bytes-payload error applies to optional readers too, even though an absent key would
    // otherwise be fine.
    EXPECT_EQ(error(Args(bytes, "inner_size").optString("label")),
              "invalid args `label` for command `inner_size`: command inner_size expected a value "
              "for key label but "
              "the IPC call used a bytes payload");
}

TEST(Args, ArgumentTypesOfTheirOwn) {
    Body body = json{{"event", "has space"}};
    Args args(body, "listen");
    // The validator's own fail message is appended after the standard prefix.
    std::function<Result<std::string>(const json&)> eventName =
        [](const json& v) -> Result<std::string> {
        if (!v.is_string() || v.get<std::string>().find(' ') != std::string::npos)
            return fail(
                "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
        return v.get<std::string>();
    };
    EXPECT_EQ(error(args.custom("event", eventName)),
              "invalid args `event` for command `listen`: Event name must include only "
              "alphanumeric characters, "
              "`-`, `/`, `:` and `_`.");
    // A missing key yields the standard message, not the validator's.
    EXPECT_EQ(
        error(args.custom("other", eventName)),
        "invalid args `other` for command `listen`: command listen missing required key other");
    EXPECT_EQ(*args.optCustom("other", eventName), std::nullopt);
}

} // namespace
} // namespace pensly::bridge
