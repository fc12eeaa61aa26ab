#pragma once

// WebKit keeps some of what it allocates while building a web view for the
// life of the process and refers to it only from memory the leak checker of
// an AddressSanitizer build does not scan, so that check would call it lost.
// A scope of this type around WebKit's own call (and nothing of ours) leaves
// those allocations out of the check; in other builds it does nothing.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

namespace pensly::platform::gtk {
using ToolkitAllocations = __lsan::ScopedDisabler;
} // namespace pensly::platform::gtk
#else
namespace pensly::platform::gtk {
struct ToolkitAllocations {};
} // namespace pensly::platform::gtk
#endif
