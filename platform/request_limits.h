#pragma once
// The most a page may send the shell in one call: a request body on the
// bridge scheme, or a text posted to the script message handler. The
// windowing layer stops reading a body one byte past it, and the bridge
// refuses anything larger without parsing it.
//
// The largest calls the product makes carry icons for menus and the tray
// ("plugin:image|new", menu items with their icon's pixels): a 1024x1024
// RGBA icon is 4 MiB as raw bytes, and a 512x512 one at most 4 MiB as the
// JSON array of byte values that the message handler carries. 16 MiB leaves
// room for four of the largest.
#include <cstddef>

namespace pensly::platform {

inline constexpr std::size_t kMaxCallBytes = 16u << 20;

} // namespace pensly::platform
