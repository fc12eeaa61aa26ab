#pragma once
// What one page (one webview) can make the shell hold. The notes app keeps a
// handful of calls in flight, holds one event subscription, no resources and
// no parked channel bodies; these limits are two or more orders of magnitude
// above that, so only a page that hoards reaches one. It then gets an error
// naming the limit; nothing another page holds is touched.
#include <chrono>
#include <cstddef>

namespace pensly::bridge {

// Calls admitted and not yet answered, running or queued for the task
// runner or the main thread.
inline constexpr std::size_t kMaxCallsInFlight = 256;
// The bodies of those calls together (each is at most 16 MiB on arrival).
inline constexpr std::size_t kMaxCallBytesInFlight = 256u << 20;
// Event subscriptions, over all event names.
inline constexpr std::size_t kMaxSubscriptions = 10000;
// Entries of the page's resource table (menus, items, images, updates).
inline constexpr std::size_t kMaxResources = 10000;
// Channel bodies parked for the page to fetch, and their bytes together.
inline constexpr std::size_t kMaxParkedBodies = 4096;
inline constexpr std::size_t kMaxParkedBytes = 512u << 20;
// A parked body the page has not fetched by then is dropped: the page
// fetches each one as soon as the delivery script runs.
inline constexpr std::chrono::seconds kParkedBodyExpiry{120};

} // namespace pensly::bridge
