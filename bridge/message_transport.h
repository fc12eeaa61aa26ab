#pragma once
// The fallback transport: JSON texts posted to the webview's script message
// handler "ipc", read into a BridgeRequest, handed to the dispatcher, and
// answered by scripts evaluated in the page.
#include "bridge/call_record.h"
#include "bridge/dispatcher.h"
#include "bridge/reply.h"
#include "bridge/request.h"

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

// Replies larger than this (JSON object or array text) go through the
// page's JSON parser instead of being inlined as a script literal.
inline constexpr std::size_t kInlineReplyLimit = 10240;
// Longest escaped text handed to JSON.parse as one string literal.
inline constexpr std::size_t kMaxStringLiteral = 1073741821;

// "window.__PENSLY_BRIDGE__.runCallback(<id>, <value>)" for a reply: success
// runs `callback`, errors run `error`, raw bodies become arrays of bytes.
std::string messageReplyScript(std::uint32_t callback, std::uint32_t error, const Reply& reply);

// The same for a small call, with the values a scheme reply gives the page:
// JSON objects and arrays through JSON.parse whatever their size (a literal
// would make a "__proto__" member the prototype), raw bodies as an
// ArrayBuffer.
std::string smallReplyScript(std::uint32_t callback, std::uint32_t error, const Reply& reply);

// runCallback(id, <json>) with the size rule above applied to `json`
// (objects and arrays longer than `inlineLimit` through JSON.parse).
std::string runCallbackScript(std::uint32_t id, std::string_view json,
                              std::size_t inlineLimit = kInlineReplyLimit);

// The JSON array text of a byte string ("[1,2,3]").
std::string byteArrayJson(const std::vector<std::uint8_t>& bytes);

// Serves the message handler for every webview, on the main thread.
class MessageTransport {
public:
    // `calls` is shared with the scheme transport: a copy of a call carried
    // out there gets that call's reply.
    MessageTransport(Dispatcher& dispatcher, std::string bridgeKey,
                     std::shared_ptr<CallRecord> calls);

    // A text posted by a frame of the webview, whose address is `frameUrl`.
    void serve(const std::string& webviewLabel, const std::string& windowLabel,
               const std::string& frameUrl, const std::string& text);

private:
    Dispatcher& dispatcher_;
    const std::string key_;
    const std::shared_ptr<CallRecord> calls_;
};

} // namespace pensly::bridge
