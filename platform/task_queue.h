#pragma once
// The main thread's queue of a backend whose loop runs tasks in batches, one
// batch per turn it is asked for. Tasks run in the order posted. Once the
// loop is told to stop the queue takes nothing more and a batch stops early;
// when the loop has ended the tasks still queued are dropped unrun, which
// frees what they hold (a worker waiting for one of them is answered so).
#include <deque>
#include <functional>
#include <mutex>

namespace pensly::platform {

class TaskQueue {
public:
    enum class Posted {
        Refused, // stopped: the task was not taken
        Queued,  // a turn is already asked for and will run it
        AskTurn, // the caller must ask the loop for a turn that calls runBatch
    };

    Posted post(std::function<void()> task);
    // One turn: runs the tasks queued before it began, until stop().
    void runBatch();
    // Takes nothing more. False when it had already stopped.
    bool stop();
    // The loop has ended: stops and drops every queued task unrun.
    void close();

private:
    bool stopped() const;

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool accepting_ = true;
    bool turnAsked_ = false;
};

} // namespace pensly::platform
