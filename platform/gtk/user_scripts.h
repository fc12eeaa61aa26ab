#pragma once
// Scripts a content manager injects into every document of the main frame.
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace pensly::platform::gtk {

// Adds the scripts at document start of the main frame, in order: in the
// page's world, or in the named one.
void addUserScripts(WebKitUserContentManager* content, const std::vector<std::string>& sources,
                    const char* world = nullptr);

} // namespace pensly::platform::gtk
