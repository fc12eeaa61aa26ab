#pragma once
// The fallback transport: JSON texts posted to the webview's script message
// handler "ipc", read into a BridgeRequest, handed to the dispatcher, and
// answered by scripts evaluated in the page.
#include "bridge/call_record.h"
#include "bridge/dispatcher.h"
#include "bridge/request.h"
#include "platform/types.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pensly::bridge {

// The ids and the key of a message whose other members could not be read.
struct MessageCall {
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
    std::string key;
};

// The message could not be read. When its ids and key could be, the call is
// answered with `message` as its error (once the key has been checked);
// otherwise `script` writes the message to the page console.
struct MessageFailure {
    std::string script;
    std::string message;
    std::optional<MessageCall> call;
};
// The frame address is not a URL: drop the message without a word.
struct MessageDropped {};

using MessageRead = std::variant<BridgeRequest, MessageFailure, MessageDropped>;

// Reads a posted text. The key is carried over as presented; the transport
// compares it. A text longer than platform::kMaxCallBytes is refused without being
// parsed (the shell's own scripts never post one; see bridge.js).
MessageRead readMessageHandlerText(std::string_view frameUrl, std::string_view text);

// Serves the message handler for every webview, on the main thread.
class MessageTransport {
public:
    // `calls` is shared with the scheme transport: a copy of a call carried
    // out there gets that call's reply.
    MessageTransport(Dispatcher& dispatcher, std::string bridgeKey,
                     std::shared_ptr<CallRecord> calls);

    // A text posted by a frame of the webview, whose address is `frameUrl`.
    // `answer` settles the post; a small call's reply goes there when it can.
    void serve(const std::string& webviewLabel, const std::string& windowLabel,
               const std::string& frameUrl, const std::string& text,
               platform::MessageAnswer answer = {});

private:
    Dispatcher& dispatcher_;
    const std::string key_;
    const std::shared_ptr<CallRecord> calls_;
};

} // namespace pensly::bridge
