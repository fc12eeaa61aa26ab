/*
 * Tests TaskRunner: post() hands a task to a fixed set of worker threads and reports whether it
 * was accepted, while stop() waits for the task in progress, discards the queued ones and makes
 * later posts fail. A task that throws is reported on stderr, and its worker goes on to the next
 * task.
 */
#include "bridge/task_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>

namespace pensly::bridge {
namespace {

TEST(TaskRunner, RunsEveryTaskOnItsWorkers) {
    TaskRunner runner(3);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> done{0};
    std::promise<void> all;
    constexpr int kTasks = 200;
    for (int i = 0; i < kTasks; ++i) {
        ASSERT_TRUE(runner.post([&] {
            {
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
            }
            // ++done is atomic, so exactly one task sees the count reach kTasks and fulfils the
            // promise.
            if (++done == kTasks) all.set_value();
        }));
    }
    all.get_future().wait();
    runner.stop();
    EXPECT_EQ(done.load(), kTasks);
    EXPECT_LE(threads.size(), 3u);
    // The runner has three workers, and the posting thread never runs a task itself.
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST(TaskRunner, StopWaitsForRunningTasksAndDropsQueuedOnes) {
    TaskRunner runner(1);
    std::promise<void> started, release;
    auto releaseFuture = release.get_future().share();
    std::atomic<bool> finished{false}, queuedRan{false};
    runner.post([&] {
        started.set_value();
        releaseFuture.wait();
        finished = true;
    });
    auto dropped = std::make_shared<int>(0);
    std::weak_ptr<int> watch = dropped;
    // The queued task holds the only other copy of dropped; once the local is reset, watch
    // expiring proves the discarded task was destroyed.
    runner.post([&queuedRan, dropped] { queuedRan = true; });
    dropped.reset();
    started.get_future().wait();
    // stop() blocks until the first task returns, so it runs on its own thread while this one
    // keeps posting.
    std::thread stopper([&] { runner.stop(); });
    // The worker is held in the first task, so nothing queued can start
    // before stop() has taken the queue away; post() fails from then on.
    while (runner.post([&queuedRan] { queuedRan = true; }))
        std::this_thread::yield();
    release.set_value();
    stopper.join();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(queuedRan);
    EXPECT_TRUE(watch.expired()) << "a dropped task's captures are released";
    // A second stop() after the first has returned is expected to return without trouble.
    runner.stop();
}

TEST(TaskRunner, AThrowingTaskKeepsTheWorker) {
    TaskRunner runner(1);
    ::testing::internal::CaptureStderr();
    runner.post([] { throw std::runtime_error("task failed on purpose"); });
    std::promise<void> after;
    runner.post([&] { after.set_value(); });
    after.get_future().wait();
    runner.stop();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("task failed on purpose"),
              std::string::npos);
}

} // namespace
} // namespace pensly::bridge
