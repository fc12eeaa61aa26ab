#pragma once
// The "resources" family: the page releases a native object by its id.
//   plugin:resources|close {rid}
#include "bridge/dispatcher.h"
#include "bridge/resource_table.h"

namespace pensly::commands {

// `resources` must outlive the family.
bridge::CommandFamily resourcesFamily(bridge::Resources& resources);

} // namespace pensly::commands
