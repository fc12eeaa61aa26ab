#pragma once
// The three plugins of the product, registered in this order at start-up.
#include "app/plugin.h"

namespace pensly::app {

Plugin shellPlugin();   // link opening
Plugin processPlugin(); // exit and restart
Plugin updaterPlugin(); // check, download, install

} // namespace pensly::app
