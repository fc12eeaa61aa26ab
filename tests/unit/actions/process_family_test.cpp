// "plugin:process|exit" and "plugin:process|restart" as the dispatcher calls
// them: the argument refusals, and what reaches the application.
#include "actions/process_family.h"

#include "tests/unit/bridge/fake_host.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pensly::actions {
namespace {

// Stands in for the application: each exit or restart the handler reaches is logged as a string,
// e.g. exit(3) gives "exit 3", so a test can check that a command reached the application exactly
// once and that a refusal reached nothing.
class ProcessHost : public bridge::testing::FakeHost {
public:
    std::vector<std::string> calls;
    void exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
    // What restart answers: the relaunch started, or why it could not.
    Result<void> restartResult = ok();
    // Logs the call before answering, so a failed relaunch still shows "restart" in calls.
    Result<void> restart() override {
        calls.push_back("restart");
        return restartResult;
    }
};

// known is the handler's return value, meaning the family recognised the command; reply stays
// empty if the responder was never called.
struct Outcome {
    bool known = false;
    std::optional<bridge::Reply> reply;
    std::vector<std::string> calls;
};

// Builds the invocation as the dispatcher would: request.command carries the "plugin:process|"
// prefix while inv.command is the bare name. No host tasks are run here, so every assertion on
// reply requires the handler to answer before it returns; the responder writes into out by
// reference, and host lives only for this call.
Outcome call(const std::string& command, bridge::Body body, Result<void> restarted = ok()) {
    ProcessHost host;
    host.restartResult = std::move(restarted);
    Outcome out;
    bridge::Invocation inv;
    inv.request.command = "plugin:process|" + command;
    inv.request.body = std::move(body);
    inv.command = command;
    inv.windowLabel = inv.webviewLabel = "main";
    inv.host = &host;
    inv.responder = std::make_shared<bridge::Responder>([&](bridge::Reply r) { out.reply = r; });
    out.known = bridge::handlerOf(processFamily())(command, inv);
    out.calls = host.calls;
    return out;
}

// Error replies carry their text as a JSON string, so parsing yields the plain message; the kind
// is checked as well.
std::string errorText(const bridge::Reply& reply) {
    EXPECT_EQ(reply.kind, bridge::Reply::Kind::Error);
    return nlohmann::json::parse(reply.json).get<std::string>();
}

TEST(ProcessExit, AValidCodeIsPostedThenNullIsReplied) {
    // Both ends of the i32 range are included; the minimum is written as -2147483647 - 1 because
    // the literal 2147483648 does not fit in int.
    for (int code : {0, 3, -1, 255, 2147483647, -2147483647 - 1}) {
        auto out = call("exit", nlohmann::json{{"code", code}});
        ASSERT_TRUE(out.known);
        ASSERT_TRUE(out.reply);
        EXPECT_EQ(out.reply->kind, bridge::Reply::Kind::Json);
        EXPECT_EQ(out.reply->json, "null");
        EXPECT_EQ(out.calls, std::vector<std::string>{"exit " + std::to_string(code)});
    }
}

TEST(ProcessExit, ArgumentRefusalsLeaveTheApplicationRunning) {
    const std::string prefix = "invalid args `code` for command `exit`: ";
    struct Case {
        bridge::Body body;
        std::string reason;
    };
    // 2147483648 and -2147483649 are each one step past the i32 range, and are refused as invalid
    // values rather than invalid types; a bytes body is refused before any key is read.
    const std::vector<Case> cases = {
        {nlohmann::json::object(), "command exit missing required key code"},
        {nlohmann::json{{"code", 1.5}}, "invalid type: floating point `1.5`, expected i32"},
        {nlohmann::json{{"code", "1"}}, "invalid type: string \"1\", expected i32"},
        {nlohmann::json{{"code", nullptr}}, "invalid type: null, expected i32"},
        {nlohmann::json{{"code", 2147483648LL}},
         "invalid value: integer `2147483648`, expected i32"},
        {nlohmann::json{{"code", -2147483649LL}},
         "invalid value: integer `-2147483649`, expected i32"},
        {nlohmann::json{{"code", true}}, "invalid type: boolean `true`, expected i32"},
        {std::vector<std::uint8_t>{1, 2},
         "command exit expected a value for key code but the IPC call used a bytes payload"},
    };
    for (const auto& c : cases) {
        auto out = call("exit", c.body);
        ASSERT_TRUE(out.reply);
        EXPECT_EQ(errorText(*out.reply), prefix + c.reason);
        // A refused argument must never reach exit.
        EXPECT_TRUE(out.calls.empty());
    }
}

TEST(ProcessRestart, AsksTheApplicationToRestartAndRepliesNull) {
    auto out = call("restart", nlohmann::json::object());
    ASSERT_TRUE(out.reply);
    EXPECT_EQ(out.reply->json, "null");
    EXPECT_EQ(out.calls, std::vector<std::string>{"restart"});
}

// A relaunch that cannot start is the page's to hear; nothing ends.
TEST(ProcessRestart, RejectsWithTheReasonWhenTheRelaunchCannotStart) {
    // The failure text from the host is passed to the page unchanged, and the application keeps
    // running.
    auto out = call("restart", nlohmann::json::object(),
                    fail("cannot relaunch: executable path contains a symbolic link"));
    ASSERT_TRUE(out.reply);
    EXPECT_EQ(errorText(*out.reply), "cannot relaunch: executable path contains a symbolic link");
    EXPECT_EQ(out.calls, std::vector<std::string>{"restart"});
}

// An unrecognised name makes the handler return false and leave the responder untouched.
TEST(ProcessFamily, OtherCommandsAreUnknown) {
    auto out = call("kill", nlohmann::json::object());
    EXPECT_FALSE(out.known);
    EXPECT_FALSE(out.reply);
}

} // namespace
} // namespace pensly::actions
