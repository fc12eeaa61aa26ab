#include "platform/task_queue.h"

namespace pensly::platform {

TaskQueue::Posted TaskQueue::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (!accepting_) return Posted::Refused;
    queue_.push_back(std::move(task));
    if (turnAsked_) return Posted::Queued;
    turnAsked_ = true;
    return Posted::AskTurn;
}

void TaskQueue::runBatch() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
        turnAsked_ = false;
    }
    for (auto& task : batch) {
        // A task may have stopped the loop; the rest are dropped with it.
        if (stopped()) break;
        task();
    }
}

bool TaskQueue::stop() {
    std::lock_guard lock(mutex_);
    if (!accepting_) return false;
    accepting_ = false;
    return true;
}

void TaskQueue::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        accepting_ = false;
        dropped.swap(queue_);
    }
    // Freed outside the lock: what a task holds may post on its way out.
}

bool TaskQueue::stopped() const {
    std::lock_guard lock(mutex_);
    return !accepting_;
}

} // namespace pensly::platform
