#pragma once
// The shared asynchronous task runner: a fixed pool of worker threads taking
// tasks from one queue. Commands that do long work run here and answer from
// their worker.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pensly::bridge {

class TaskRunner {
public:
    explicit TaskRunner(std::size_t threads);
    ~TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Queues a task; false once stop() has begun (the task is dropped).
    bool post(std::function<void()> task);

    // Takes no more tasks, drops those not yet started, waits for the running
    // ones and joins the workers. Safe to call more than once; must not be
    // called from a worker.
    void stop();

    std::size_t threadCount() const { return threadCount_; }

private:
    void work();

    std::size_t threadCount_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace pensly::bridge
