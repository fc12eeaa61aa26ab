// The main-thread queue of the AppKit backend: order, one turn asked for at a
// time, a stop inside a batch, and the tasks left when the loop ends, which
// must be freed so that a call waiting for the main thread is answered.
#include "platform/task_queue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pensly::platform {
namespace {

using Posted = TaskQueue::Posted;

TEST(TaskQueue, RunsInOrderAndAsksForOneTurnAtATime) {
    TaskQueue queue;
    std::vector<int> ran;
    EXPECT_EQ(queue.post([&] { ran.push_back(1); }), Posted::AskTurn);
    EXPECT_EQ(queue.post([&] { ran.push_back(2); }), Posted::Queued);
    // Posted during the turn: the next turn's, which it asks for.
    EXPECT_EQ(queue.post([&] {
        ran.push_back(3);
        EXPECT_EQ(queue.post([&] { ran.push_back(4); }), Posted::AskTurn);
    }),
              Posted::Queued);
    queue.runBatch();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    queue.runBatch();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(queue.post([] {}), Posted::AskTurn);
}

TEST(TaskQueue, AStopEndsTheBatchAndRefusesWhatFollows) {
    TaskQueue queue;
    std::vector<int> ran;
    queue.post([&] {
        ran.push_back(1);
        EXPECT_TRUE(queue.stop());
        EXPECT_FALSE(queue.stop());
    });
    queue.post([&] { ran.push_back(2); });
    queue.runBatch();
    EXPECT_EQ(ran, (std::vector<int>{1}));
    EXPECT_EQ(queue.post([&] { ran.push_back(3); }), Posted::Refused);
    queue.runBatch();
    EXPECT_EQ(ran, (std::vector<int>{1}));
}

TEST(TaskQueue, ClosingFreesTheTasksLeftUnrun) {
    TaskQueue queue;
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    bool ran = false;
    queue.post([held = std::move(held), &ran] { ran = true; });
    // The loop stopped and ended without the turn it had asked for.
    queue.stop();
    queue.close();
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(ran);
    EXPECT_EQ(queue.post([] {}), Posted::Refused);
}

} // namespace
} // namespace pensly::platform
