#pragma once
// The product's choices for what a page asks beyond its own document, and the
// schemes of its webviews.
#include "platform/platform.h"

#include <functional>
#include <string>
#include <vector>

namespace pensly::app {

// No new windows and no downloads; alert shows nothing, confirm answers no,
// prompt null, leaving the page is allowed; camera and microphone are the
// user's to allow, asked in the page's window; a crashed page is loaded
// again. `windowOf` finds the window to ask in (null: none, and the answer
// is no).
platform::WebviewRules productWebviewRules(std::function<platform::Window*()> windowOf);

// The bridge scheme, served by `bridge`, and the own-content scheme, which
// this product packages nothing for.
std::vector<platform::SchemeSpec>
productSchemes(std::function<void(platform::SchemeRequest, platform::SchemeResponder)> bridge);

} // namespace pensly::app
