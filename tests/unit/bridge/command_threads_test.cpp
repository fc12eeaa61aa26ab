// Where commands run: where the call arrives, on a worker (spawned), or on
// the main thread (onMainThread) whichever thread the call came from, and
// what the page gets when the loop ends before a handed-on call is served.
#include "bridge/command_family.h"
#include "bridge/dispatcher.h"
#include "platform/task_queue.h"

#include "tests/unit/bridge/fake_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pensly::bridge {
namespace {

using nlohmann::json;
using testing::FakeHost;
using testing::invoke;

// A main thread of its own, draining a queue the way the event loop does.
class LoopThread {
public:
    LoopThread()
        : thread_([this] {
              // The worker holds the mutex except while a task runs. The wait predicate wakes it
              // either for a stop request or for a queued task.
              std::unique_lock lock(mutex_);
              for (;;) {
                  wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                  // The thread returns only when the queue is empty, so tasks posted before the
                  // destructor sets stop_ still run before join() returns.
                  if (queue_.empty()) return;
                  auto task = std::move(queue_.front());
                  queue_.pop_front();
                  // The lock is released around task() so that the task, or other threads, can
                  // call post() without deadlocking on mutex_.
                  lock.unlock();
                  task();
                  lock.lock();
              }
          }) {}
    // Sets stop_ under the lock so the worker's predicate cannot miss it, then wakes the worker
    // and waits for it to finish draining.
    ~LoopThread() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // Always accepts the task and returns true, so a ThreadedHost never refuses main-thread work,
    // unlike QueueHost.
    bool post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
        }
        wake_.notify_all();
        return true;
    }
    // Tests compare this id with std::this_thread::get_id() to learn which thread ran a command.
    std::thread::id id() const { return thread_.get_id(); }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stop_ = false;
    // Declared last, so mutex_, wake_, queue_ and stop_ are already constructed when the thread
    // starts using them.
    std::thread thread_;
};

// Here the main thread is a real LoopThread and spawn() starts a detached thread. The remaining
// members do nothing, or throw in the case of backend(), because these tests never use them.
class ThreadedHost final : public Host {
public:
    LoopThread loop;
    bool runOnMainThread(std::function<void()> task) override { return loop.post(std::move(task)); }
    // True only on the LoopThread, so a call made from a test's worker thread counts as off the
    // loop.
    bool onLoopThread() const override { return std::this_thread::get_id() == loop.id(); }
    void spawn(std::function<void()> task) override { std::thread(std::move(task)).detach(); }
    void evaluateScript(const std::string&, std::string) override {}
    platform::Window* window(const std::string&) override { return nullptr; }
    platform::Webview* webview(const std::string&) override { return nullptr; }
    platform::Backend& backend() override { throw std::logic_error("unused"); }
    void exit(int) override {}
    Result<void> restart() override { return ok(); }
};

// A call from `host` whose reply lands in the returned future.
Invocation callTo(Host& host, std::shared_ptr<std::promise<Reply>> replied) {
    Invocation call;
    call.command = "query";
    call.windowLabel = call.webviewLabel = "main";
    // The responder fulfils the shared promise, and the test reads the reply from that promise's
    // future. A std::promise accepts only one value.
    call.responder =
        std::make_shared<Responder>([replied](Reply r) { replied->set_value(std::move(r)); });
    call.host = &host;
    return call;
}

// Eight worker threads each build an onMainThread command and settle a call from their own thread.
// The workers are joined first, and then each reply is awaited with a 30-second cap, so a reply
// that never comes fails the test instead of hanging it.
TEST(OnMainThread, CallsFromWorkersAreServedOnTheMainThreadWithoutBlockingThem) {
    ThreadedHost host;
    std::atomic<int> rightThread{0};
    std::vector<std::future<Reply>> replies;
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i) {
        auto replied = std::make_shared<std::promise<Reply>>();
        replies.push_back(replied->get_future());
        // replied and i are captured by value, so each worker has its own promise and answers i *
        // 10.
        workers.emplace_back([&, i, replied] {
            auto command = onMainThread([&, i](Invocation&) -> Result<Answer> {
                // Counts runs that happen on the loop thread. The test expects all 8 to land
                // there.
                if (std::this_thread::get_id() == host.loop.id()) ++rightThread;
                return i * 10;
            });
            auto call = callTo(host, replied);
            settle(call, command(call));
        });
    }
    for (auto& w : workers)
        w.join();
    for (std::size_t i = 0; i < replies.size(); ++i) {
        ASSERT_EQ(replies[i].wait_for(std::chrono::seconds(30)), std::future_status::ready);
        // Worker 3, for example, returns 30, so its reply's json is the text "30".
        EXPECT_EQ(replies[i].get().json, std::to_string(i * 10));
    }
    EXPECT_EQ(rightThread.load(), 8);

    // A failing command served through the same path must reach the page as an Error reply whose
    // json is the message as a JSON string.
    auto replied = std::make_shared<std::promise<Reply>>();
    auto failed = replied->get_future();
    std::thread([&] {
        auto command =
            onMainThread([](Invocation&) -> Result<Answer> { return fail("window not found"); });
        auto call = callTo(host, replied);
        settle(call, command(call));
    }).join();
    ASSERT_EQ(failed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto reply = failed.get();
    EXPECT_EQ(reply.kind, Reply::Kind::Error);
    EXPECT_EQ(reply.json, R"("window not found")");
}

// A host whose main thread is the queue, and which is never on it.
class QueueHost : public Host {
public:
    platform::TaskQueue queue;
    bool runOnMainThread(std::function<void()> task) override {
        // Only the Refused outcome counts as failure. Any other Posted value means the task was
        // taken.
        return queue.post(std::move(task)) != platform::TaskQueue::Posted::Refused;
    }
    // Never reporting the loop thread forces onMainThread to hand every call to the queue.
    bool onLoopThread() const override { return false; }
    // The members that abort are never meant to be reached, so any call to them ends the test at
    // once.
    void spawn(std::function<void()>) override { std::abort(); }
    void evaluateScript(const std::string&, std::string) override { std::abort(); }
    platform::Window* window(const std::string&) override { std::abort(); }
    platform::Webview* webview(const std::string&) override { std::abort(); }
    platform::Backend& backend() override { std::abort(); }
    void exit(int) override { std::abort(); }
    Result<void> restart() override { std::abort(); }
};

// The fault of a loop that ends with a handed-on call still queued: the page
// must get the "loop stopped" answer, not wait for ever.
TEST(OnMainThread, ACallQueuedWhenTheLoopEndsIsAnswered) {
    QueueHost host;
    auto replied = std::make_shared<std::promise<Reply>>();
    auto reply = replied->get_future();
    bool ran = false;
    // ran must stay false, because nothing drains the queue before it is stopped.
    auto command = onMainThread([&](Invocation&) -> Result<Answer> {
        ran = true;
        return nullptr;
    });
    auto call = callTo(host, replied);
    // The call is only queued here. No thread runs the queue, so no reply exists yet.
    settle(call, command(call));
    // Stopping and closing with the task still queued must produce the "event loop has stopped"
    // error reply, without the command ever running.
    host.queue.stop();
    host.queue.close();
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto got = reply.get();
    EXPECT_FALSE(ran);
    EXPECT_EQ(got.kind, Reply::Kind::Error);
    EXPECT_EQ(got.json, R"("runtime error: the event loop has stopped")");

    // A loop that has already ended refuses: the answer comes at once.
    auto again = std::make_shared<std::promise<Reply>>();
    auto refused = again->get_future();
    auto late = callTo(host, again);
    settle(late, command(late));
    // A zero wait shows the reply was already set when settle() returned, because posting to a
    // closed queue is refused immediately.
    ASSERT_EQ(refused.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(refused.get().json, R"("runtime error: the event loop has stopped")");
}

// FakeHost keeps spawned tasks queued until runTasks(), so the test can observe the state before
// and after the worker runs.
TEST(Spawned, CommandsRunOnAWorkerAndTheirErrorsAndThrowsBecomeReplies) {
    FakeHost host;
    std::vector<std::string> ran;
    CommandFamily family{
        "test",
        {
            {"value", spawned([&](Invocation&) -> Result<Answer> {
                 ran.push_back("value");
                 return json{{"a", 1}};
             })},
            {"error", spawned([](Invocation&) -> Result<Answer> { return fail("refused"); })},
            {"throws",
             spawned([](Invocation&) -> Result<Answer> { throw std::runtime_error("broke"); })},
            {"bytes", spawned([](Invocation&) -> Result<Answer> {
                 return Answer::raw({1, 2, 3});
             })},
        }};
    // handlerOf turns the family into a handler that takes a command name and a call, and returns
    // true when it accepts the call.
    auto handler = handlerOf(family);

    // Nothing runs on the calling thread: the call waits for a worker.
    Invocation call;
    // The responder holds its own copy of this shared slot, so the reply stays readable here after
    // the call is handled.
    auto slot = std::make_shared<std::optional<Reply>>();
    call.command = "value";
    call.responder = std::make_shared<Responder>([slot](Reply r) { *slot = r; });
    call.host = &host;
    EXPECT_TRUE(handler("value", call));
    EXPECT_TRUE(ran.empty());
    EXPECT_FALSE(*slot);
    // Exactly one task is pending: the spawned command, which has not run yet.
    EXPECT_EQ(host.pendingTasks(), 1u);
    host.runTasks();
    EXPECT_EQ(ran, std::vector<std::string>{"value"});
    EXPECT_EQ((*slot)->json, R"({"a":1})");

    // invoke's text() reads "error <json>". A thrown std::runtime_error produces the same form as
    // fail(), carrying what() as the message.
    EXPECT_EQ(invoke(handler, host, "error", json::object()).text(), R"(error "refused")");
    EXPECT_EQ(invoke(handler, host, "throws", json::object()).text(), R"(error "broke")");
    // A raw answer arrives as a Raw reply whose bytes are unchanged, not as JSON text.
    auto bytes = invoke(handler, host, "bytes", json::object());
    ASSERT_TRUE(bytes.reply);
    EXPECT_EQ(bytes.reply->kind, Reply::Kind::Raw);
    EXPECT_EQ(bytes.reply->bytes, (std::vector<std::uint8_t>{1, 2, 3}));
}

} // namespace
} // namespace pensly::bridge
