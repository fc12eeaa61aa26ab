#pragma once
// Runs a job on a fresh named thread with an 8 MiB stack and waits for it.
#include "base/result.h"

#include <functional>
#include <string>

namespace pensly::app {

inline constexpr std::size_t contextThreadStackSize = 8 * 1024 * 1024;

// Fails with "unable to create thread with 8MiB stack: <system error>" when
// the thread cannot be started.
Result<void> runOnLargeStackThread(const std::string& name, std::function<void()> job,
                                   std::size_t stackSize = contextThreadStackSize);

} // namespace pensly::app
