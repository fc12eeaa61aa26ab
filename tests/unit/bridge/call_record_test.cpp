#include "bridge/call_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pensly::bridge {
namespace {

// What the resent copy of a call receives, in order.
struct Copy {
    std::vector<std::string> got;
    CallRecord::Deliver deliver() {
        return [this](Reply reply) { got.push_back(reply.json); };
    }
};

TEST(CallRecord, AResentCopyIsNeverCarriedOutTwice) {
    CallRecord calls;
    Copy copy;
    // Unknown: carried out, and remembered as such.
    EXPECT_FALSE(calls.resent("main", 1, 2, copy.deliver()));
    EXPECT_TRUE(calls.resent("main", 1, 2, copy.deliver()));

    // Answered before the copy came: the copy gets the same reply.
    calls.begin("main", 3, 4);
    calls.answered("main", 3, 4, Reply::ofJson("\"v\""));
    EXPECT_TRUE(calls.resent("main", 3, 4, copy.deliver()));
    EXPECT_EQ(copy.got, std::vector<std::string>{"\"v\""});

    // The copy came first: it gets the reply when it exists.
    calls.begin("main", 5, 6);
    EXPECT_TRUE(calls.resent("main", 5, 6, copy.deliver()));
    EXPECT_EQ(copy.got.size(), 1u);
    calls.answered("main", 5, 6, Reply::ofJson("7"));
    EXPECT_EQ(copy.got.back(), "7");

    // Another webview's ids are its own.
    EXPECT_FALSE(calls.resent("other", 3, 4, copy.deliver()));
}

TEST(CallRecord, LargeRepliesAndOldCallsAreNotKept) {
    CallRecord calls;
    Copy copy;
    calls.begin("main", 1, 2);
    calls.answered("main", 1, 2, Reply::ofJson(std::string(CallRecord::kKeptReply + 1, '1')));
    EXPECT_TRUE(calls.resent("main", 1, 2, copy.deliver()));
    EXPECT_EQ(copy.got.back(), "\"" + CallRecord::lostReplyText() + "\"");

    calls.begin("main", 10, 10);
    for (std::uint32_t i = 0; i < CallRecord::kCalls; ++i)
        calls.begin("main", 100 + i, 0);
    EXPECT_FALSE(calls.resent("main", 10, 10, copy.deliver()));
}

} // namespace
} // namespace pensly::bridge
