// The main-thread queue of the AppKit backend: order, one turn asked for at a
// time, a stop inside a batch, and the tasks left when the loop ends, which
// must be freed so that a worker waiting on the main thread is answered.
#include "platform/task_queue.h"

#include "commands/main_thread.h"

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

// The fault of a loop that ends with a question from a worker still queued:
// the worker must get the "loop stopped" answer, not wait for ever.
// A host whose main thread is the queue; askMainThread uses nothing else.
class QueueHost : public bridge::Host {
public:
    TaskQueue queue;
    std::promise<void> queued;
    bool runOnMainThread(std::function<void()> task) override {
        const bool taken = queue.post(std::move(task)) != Posted::Refused;
        queued.set_value();
        return taken;
    }
    void spawn(std::function<void()>) override { std::abort(); }
    void evaluateScript(const std::string&, std::string) override { std::abort(); }
    Window* window(const std::string&) override { std::abort(); }
    Webview* webview(const std::string&) override { std::abort(); }
    Backend& backend() override { std::abort(); }
    void exit(int) override { std::abort(); }
    Result<void> restart() override { std::abort(); }
};

TEST(TaskQueue, AWorkerWaitingOnTheMainThreadIsAnsweredWhenTheLoopEnds) {
    QueueHost host;
    auto asked = host.queued.get_future();
    auto answer = std::async(std::launch::async, [&] {
        return commands::askMainThread<std::string>(host,
                                                    [] { return Result<std::string>("ran"); });
    });
    asked.wait();
    host.queue.stop();
    host.queue.close();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto result = answer.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "runtime error: the event loop has stopped");
}

} // namespace
} // namespace pensly::platform
