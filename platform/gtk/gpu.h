#pragma once
// Whether rendering here can use a GPU.

namespace pensly::platform::gtk {

// True when the machine has a DRM render node this process may open. Without
// one (a virtual or remote display, a machine without graphics) every GL
// context runs on a software renderer: WebKit's accelerated compositing then
// about doubles the web process's memory and draws no faster than its own CPU
// painting, and GDK's GL set-up only costs start-up time. Browsers fall back
// to software compositing there too.
bool haveRenderNode();

} // namespace pensly::platform::gtk
