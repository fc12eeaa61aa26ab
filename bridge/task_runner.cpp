#include "bridge/task_runner.h"

#include "base/log.h"

#include <exception>

namespace pensly::bridge {

TaskRunner::TaskRunner(std::size_t threads) : threadCount_(threads == 0 ? 1 : threads) {
    workers_.reserve(threadCount_);
    for (std::size_t i = 0; i < threadCount_; ++i)
        workers_.emplace_back([this] { work(); });
}

TaskRunner::~TaskRunner() {
    stop();
}

bool TaskRunner::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

void TaskRunner::stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    wake_.notify_all();
    for (auto& worker : workers_)
        if (worker.joinable()) worker.join();
    // Dropped tasks are destroyed here, outside the lock: their captures
    // (responders, channels) may run code of their own when released.
    dropped.clear();
}

void TaskRunner::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // A failing task must not take a worker (and with it the pool) down.
        try {
            task();
        } catch (const std::exception& e) {
            logLine(std::string("a background task failed: ") + e.what());
        } catch (...) {
            logLine("a background task failed");
        }
    }
}

} // namespace pensly::bridge
