#pragma once
// The per-launch secret that every bridge request must present: 16 bytes from
// the system's entropy source, as 20 Z85 characters. Never stored or logged.
#include "base/result.h"

#include <string>

namespace pensly::app {

Result<std::string> makeBridgeKey();

} // namespace pensly::app
