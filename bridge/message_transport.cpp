/*
 * Turns a JSON text posted to the script message handler into a BridgeRequest and serves it.
 * readMessageHandlerText checks the frame URL, then the size, then the JSON, then each member. It
 * returns a request, a failure or a silent drop. serve checks the key and lets CallRecord take a
 * resent copy of a call it has already seen. Every other call goes to the dispatcher with a
 * Responder. Replies go back as evaluated scripts, or, for a small call, through the post's answer
 * when postAnswer gives a form for the reply.
 */
#include "bridge/message_transport.h"

#include "base/http_syntax.h"
#include "base/json_text.h"
#include "base/secret.h"
#include "base/url.h"
#include "base/utf8.h"
#include "bridge/callback_script.h"
#include "bridge/post_answer.h"
#include "bridge/protocol.h"
#include "bridge/reply.h"
#include "platform/request_limits.h"

#include <fmt/format.h>

namespace pensly::bridge {

namespace {

using nlohmann::json;

Result<std::string> stringMember(const json& object, std::string_view name) {
    auto it = object.find(name);
    if (it == object.end()) return fail(fmt::format("missing field `{}`", name));
    if (!it->is_string()) return fail(invalidTypeText(*it, "a string"));
    return it->get<std::string>();
}

Result<std::uint32_t> idMember(const json& object, std::string_view name) {
    auto it = object.find(name);
    if (it == object.end()) return fail(fmt::format("missing field `{}`", name));
    // nlohmann reads a non-negative integer as unsigned and a negative one as integer. So 7
    // passes, -1 and 4294967296 both fail below with "invalid value", and 1.5 or "7" fail on their
    // type.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= 0xFFFFFFFFull)
        return static_cast<std::uint32_t>(it->get<std::uint64_t>());
    if (it->is_number_integer() || it->is_number_unsigned())
        return fail(fmt::format("invalid value: {}, expected u32", describeJson(*it)));
    return fail(invalidTypeText(*it, "u32"));
}

// Header values as HTTP allows them: visible ASCII, spaces, tabs and
// bytes of 0x80 and above; no control characters.
bool isHeaderValue(std::string_view value) {
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        // Tab is the only control character let through; every other byte below 0x20, and DEL,
        // makes the value invalid, which keeps CR and LF out of a header.
        if (c != '\t' && (c < 0x20 || c == 0x7F)) return false;
    }
    return true;
}

Result<platform::Headers> readHeaders(const json& headers) {
    if (!headers.is_object())
        return fail(invalidTypeText(headers, "a map of header names to values"));
    platform::Headers out;
    for (const auto& [name, value] : headers.items()) {
        // The first bad entry fails the whole map; the error shows name and value lossily decoded,
        // or the value's JSON text when it is not a string.
        if (!value.is_string() || !http::isToken(name) ||
            !isHeaderValue(value.get_ref<const std::string&>()))
            return fail(fmt::format("invalid header `{}` `{}`", utf8::lossy(name),
                                    value.is_string() ? utf8::lossy(value.get<std::string>())
                                                      : dumpJson(value)));
        out.emplace_back(name, value.get<std::string>());
    }
    return out;
}

Result<BridgeRequest> readMessage(const json& message) {
    if (!message.is_object()) return fail(invalidTypeText(message, "a message object"));

    BridgeRequest out;
    PENSLY_TRY_ASSIGN(auto cmd, stringMember(message, "cmd"));
    out.command = std::move(cmd);
    PENSLY_TRY_ASSIGN(auto callback, idMember(message, "callback"));
    out.callback = callback;
    PENSLY_TRY_ASSIGN(auto error, idMember(message, "error"));
    out.error = error;

    auto payload = message.find("payload");
    // A message without a payload gets an empty object, the same as BridgeRequest's default body.
    out.body = payload == message.end() ? json::object() : *payload;

    auto options = message.find("options");
    if (options != message.end() && !options->is_null()) {
        if (!options->is_object()) return fail(invalidTypeText(*options, "an options object"));
        auto headers = options->find("headers");
        if (headers != options->end() && !headers->is_null()) {
            PENSLY_TRY_ASSIGN(auto read, readHeaders(*headers));
            out.headers = std::move(read);
        }
        // customProtocolIpcBlocked only tells that the page fell back.
        auto blocked = options->find("customProtocolIpcBlocked");
        // The flag is only type-checked, never stored: a non-boolean value fails the message,
        // while null or absence passes.
        if (blocked != options->end() && !blocked->is_null() && !blocked->is_boolean())
            return fail(invalidTypeText(*blocked, "a boolean"));
    }

    PENSLY_TRY_ASSIGN(auto key, stringMember(message, kKeyMember));
    out.key = std::move(key);
    auto resent = message.find("resent");
    // resent and small are read leniently: anything but a true boolean, including a value of the
    // wrong type, counts as false.
    out.resent = resent != message.end() && resent->is_boolean() && resent->get<bool>();
    auto small = message.find("small");
    out.small = small != message.end() && small->is_boolean() && small->get<bool>();
    return out;
}

// The members a reply needs, when they can be read whatever else is wrong.
std::optional<MessageCall> readableCall(const json& message) {
    if (!message.is_object()) return std::nullopt;
    // All three members are read even when the message failed elsewhere, so a bad payload or
    // header can still reach the call's error callback. If any one of them is missing or malformed
    // there is no call, and the failure goes to the console instead.
    auto callback = idMember(message, "callback");
    auto error = idMember(message, "error");
    auto key = stringMember(message, kKeyMember);
    if (!callback || !error || !key) return std::nullopt;
    return MessageCall{*callback, *error, std::move(*key)};
}

// The caller as the scheme's Origin header names it: scheme, host and port
// of the document.
url::Url originOf(url::Url document) {
    if (!document.host) return document;
    std::string text = document.scheme + "://" + *document.host;
    if (document.port) text += ":" + std::to_string(*document.port);
    auto origin = url::parse(text);
    return origin ? std::move(*origin) : std::move(document);
}

MessageFailure failure(std::string message, std::optional<MessageCall> call = std::nullopt) {
    // dumpJsonAscii turns the message into an ASCII-only JSON string, which is also a JavaScript
    // string literal, so quotes and line breaks in it stay inside the console.error argument.
    std::string script = fmt::format("console.error({});", dumpJsonAscii(json(message)));
    return MessageFailure{std::move(script), std::move(message), std::move(call)};
}

} // namespace

MessageRead readMessageHandlerText(std::string_view frameUrl, std::string_view text) {
    auto caller = url::parse(frameUrl);
    // A frame address that is not a URL gets no reply and no console line at all.
    if (!caller) return MessageDropped{};
    // The size is checked before parsing, so an oversized text costs no JSON parse; its failure is
    // console-only because no ids have been read.
    if (text.size() > platform::kMaxCallBytes)
        return failure(fmt::format("message is larger than {} bytes", platform::kMaxCallBytes));
    auto parsed = parseJson(text);
    if (!parsed) return failure(parsed.error().message);
    auto request = readMessage(*parsed);
    if (!request) return failure(request.error().message, readableCall(*parsed));
    // A small call is attributed to its document's origin; any other call keeps the full frame
    // URL.
    request->callerUrl = request->small ? originOf(std::move(*caller)) : std::move(*caller);
    return std::move(*request);
}

MessageTransport::MessageTransport(Dispatcher& dispatcher, std::string bridgeKey,
                                   std::shared_ptr<CallRecord> calls)
    : dispatcher_(dispatcher), key_(std::move(bridgeKey)), calls_(std::move(calls)) {}

void MessageTransport::serve(const std::string& webviewLabel, const std::string& windowLabel,
                             const std::string& frameUrl, const std::string& text,
                             platform::MessageAnswer answer) {
    Host& host = dispatcher_.host();
    MessageRead read = readMessageHandlerText(frameUrl, text);
    if (std::holds_alternative<MessageDropped>(read)) return;
    if (auto* failure = std::get_if<MessageFailure>(&read)) {
        // Without readable ids there is no callback to answer and no key to check, so the reason
        // only reaches the page console.
        if (!failure->call) {
            host.evaluateScript(webviewLabel, std::move(failure->script));
            return;
        }
        // The call can be answered: it gets its one reply, the reason, but
        // only when it carries the key, like any other reply.
        if (!constantTimeEquals(failure->call->key, key_)) {
            logWrongKey();
            return;
        }
        host.evaluateScript(webviewLabel,
                            messageReplyScript(failure->call->callback, failure->call->error,
                                               Reply::ofError(failure->message)));
        return;
    }
    auto& request = std::get<BridgeRequest>(read);
    if (!constantTimeEquals(request.key, key_)) {
        logWrongKey();
        return;
    }
    if (request.resent) {
        // Seen on the scheme already: the copy gets that call's reply.
        auto deliver = [host = &host, webviewLabel, callback = request.callback,
                        error = request.error](Reply reply) {
            host->evaluateScript(webviewLabel, messageReplyScript(callback, error, reply));
        };
        // When resent returns true, this copy is finished here and deliver is how that call's
        // reply reaches it. Otherwise the copy is dispatched as a fresh call.
        if (calls_->resent(webviewLabel, request.callback, request.error, std::move(deliver)))
            return;
    }
    // A reply for a document that has gone would only reach the next one.
    const auto& queue = dispatcher_.channelQueue();
    // The document current at dispatch is captured so the responder can compare it at reply time.
    // The post's answer is kept only for small calls, so every other call is answered by script.
    auto responder = std::make_shared<Responder>(
        [host = &host, queue, webviewLabel, document = queue->document(webviewLabel),
         callback = request.callback, error = request.error, small = request.small,
         answer = request.small ? std::move(answer) : nullptr](Reply reply) {
            if (queue->document(webviewLabel) != document) return;
            // postAnswer gives no form for a raw reply, so raw replies, and small calls without an
            // answer, fall through to a script; smallReplyScript is used for those small calls.
            if (small && answer) {
                if (auto settled = postAnswer(reply)) {
                    answer(std::move(*settled));
                    return;
                }
            }
            host->evaluateScript(webviewLabel, small ? smallReplyScript(callback, error, reply)
                                                     : messageReplyScript(callback, error, reply));
        });
    // From here the Responder is the call's only way to a reply, and its first reply wins.
    dispatcher_.dispatch(std::move(request), windowLabel, webviewLabel, std::move(responder));
}

} // namespace pensly::bridge
