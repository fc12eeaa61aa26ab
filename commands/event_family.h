#pragma once
// The "event" command family: listen, unlisten, emit and emit_to.
#include "bridge/dispatcher.h"
#include "bridge/event_bus.h"

namespace pensly::commands {

bridge::CommandFamily eventFamily(bridge::EventBus& bus);

} // namespace pensly::commands
