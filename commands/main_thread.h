#pragma once
// Windows and webviews may only be touched on the main thread. A command
// running on a worker asks its question there and blocks until the answer
// comes back. Never call this on the main thread itself: it would wait for a
// turn of the loop that cannot come.
#include "base/result.h"
#include "bridge/host.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace pensly::commands {

// Why a question found no main thread to answer it (the application is
// shutting down); the reply is "runtime error: " followed by this.
inline constexpr std::string_view kLoopStopped = "the event loop has stopped";

namespace detail {

template <class T> struct Answer {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Result<T>> value;

    // The first answer counts.
    void set(Result<T> v) {
        {
            std::lock_guard lock(mutex);
            if (value) return;
            value.emplace(std::move(v));
        }
        ready.notify_all();
    }
};

// Travels to the main thread with the question. A loop that stops drops its
// queued tasks unrun; the ticket then answers for them on its way out, so the
// worker never waits for a turn that will not come.
template <class T> struct Ticket {
    std::shared_ptr<Answer<T>> answer;
    std::function<Result<T>()> question;

    Ticket(std::shared_ptr<Answer<T>> a, std::function<Result<T>()> q)
        : answer(std::move(a)), question(std::move(q)) {}
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { answer->set(fail(std::string("runtime error: ") + std::string(kLoopStopped))); }
};

} // namespace detail

template <class T>
Result<T> askMainThread(bridge::Host& host, std::function<Result<T>()> question) {
    auto answer = std::make_shared<detail::Answer<T>>();
    {
        auto ticket = std::make_shared<detail::Ticket<T>>(answer, std::move(question));
        bool taken = host.runOnMainThread([ticket] { ticket->answer->set(ticket->question()); });
        if (!taken) answer->set(fail(std::string("runtime error: ") + std::string(kLoopStopped)));
        // From here on the only copy of the ticket is the loop's, if any.
    }
    std::unique_lock lock(answer->mutex);
    answer->ready.wait(lock, [&] { return answer->value.has_value(); });
    return std::move(*answer->value);
}

} // namespace pensly::commands
