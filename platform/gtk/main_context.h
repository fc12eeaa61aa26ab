#pragma once
// Hands work to the thread that runs the main loop.
#include <functional>

namespace pensly::platform::gtk {

// Runs the task on the main context, from any thread: at once when called on
// the thread that owns it, else at its next turn.
void postToMain(std::function<void()> task);

} // namespace pensly::platform::gtk
