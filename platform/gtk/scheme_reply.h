#pragma once
// Writing a reply of a custom URL scheme into WebKit.
#include "platform/types.h"

#include <webkit2/webkit2.h>

namespace pensly::platform::gtk {

// Finishes the request with status, headers and body; main thread only. The
// body is handed to WebKit without a copy.
void finishSchemeRequest(WebKitURISchemeRequest* request, SchemeResponse response);

} // namespace pensly::platform::gtk
