#pragma once
// Moved to testing/update_fixtures.h, shared with the benchmarks.
#include "testing/update_fixtures.h"
