/*
 * Starts a pthread with a chosen stack size, names it, runs the job on it and blocks until the job
 * ends, so the caller sees it as a plain synchronous call.
 */
#include "app/context_thread.h"

#include <fmt/format.h>

#include <cstring>
#include <pthread.h>

namespace pensly::app {

namespace {
struct ThreadJob {
    std::string name;
    std::function<void()> job;
};

void* threadMain(void* arg) {
    auto* job = static_cast<ThreadJob*>(arg);
    // Linux limits thread names to 15 bytes; macOS names only the calling thread.
#if defined(__APPLE__)
    pthread_setname_np(job->name.substr(0, 15).c_str());
#else
    pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
#endif
    job->job();
    return nullptr;
}
} // namespace

Result<void> runOnLargeStackThread(const std::string& name, std::function<void()> job,
                                   std::size_t stackSize) {
    // The job lives on this frame, and the pthread_join below keeps it alive for the thread's
    // whole run.
    ThreadJob data{name, std::move(job)};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A refused stack size skips the create and is reported the same way as a failed create.
    int err = pthread_attr_setstacksize(&attr, stackSize);
    pthread_t thread{};
    if (err == 0) err = pthread_create(&thread, &attr, threadMain, &data);
    pthread_attr_destroy(&attr);
    if (err != 0)
        return fail(fmt::format("unable to create thread with 8MiB stack: {} (os error {})",
                                std::strerror(err), err));
    pthread_join(thread, nullptr);
    return ok();
}

} // namespace pensly::app
