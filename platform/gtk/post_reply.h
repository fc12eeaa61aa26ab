#pragma once
// The answer to one message posted to a handler with replies.
#include <webkit2/webkit2.h>

#include "platform/gtk/gobject_ptr.h"

#include <atomic>
#include <memory>
#include <string>

namespace pensly::platform::gtk {

using ReplyPtr = GLibPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// Settles the post once, on the main thread, with a text; when nothing else
// did, the last owner settles it with "" so that no promise in the page is
// left pending.
class PostReply {
public:
    PostReply(WebKitScriptMessageReply* reply, JSCContext* context);
    PostReply(const PostReply&) = delete;
    PostReply& operator=(const PostReply&) = delete;
    ~PostReply();

    // From any thread; only the first call counts.
    void settle(std::string text);

private:
    ReplyPtr reply_;
    GObjectPtr<JSCContext> context_;
    std::atomic<bool> settled_{false};
};

} // namespace pensly::platform::gtk
