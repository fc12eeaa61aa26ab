#include "platform/gtk/post_reply.h"

#include "platform/gtk/main_context.h"

#include <utility>

namespace pensly::platform::gtk {

PostReply::PostReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(GObjectPtr<JSCContext>::ref(context)) {}

PostReply::~PostReply() {
    settle({});
}

void PostReply::settle(std::string text) {
    if (settled_.exchange(true)) return;
    // The reply and its context go with the task, so their last references
    // are dropped on the main thread, where WebKit expects them.
    postToMain([reply = std::shared_ptr<WebKitScriptMessageReply>(std::move(reply_)),
                context = std::move(context_), text = std::move(text)] {
        // As bytes: the text may hold NULs.
        const GBytesPtr bytes(g_bytes_new(text.data(), text.size()));
        const GObjectPtr<JSCValue> value(
            jsc_value_new_string_from_bytes(context.get(), bytes.get()));
        webkit_script_message_reply_return_value(reply.get(), value.get());
    });
}

} // namespace pensly::platform::gtk
