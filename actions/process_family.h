#pragma once
// The "process" family: the page ends the application with a code, or asks
// for a relaunch.
//   plugin:process|exit {code: i32}  -> null, after the exit request is posted
//   plugin:process|restart           -> null, after the exit request is posted
#include "bridge/dispatcher.h"

namespace pensly::actions {

// Both commands are served where the bridge dispatches them: they only post
// a request to the main loop through the invocation's host.
bridge::CommandFamily processFamily();

} // namespace pensly::actions
