#include "bridge/dispatcher.h"

#include "base/json_text.h"
#include "base/log.h"
#include "base/secret.h"
#include "bridge/message_transport.h"
#include "bridge/protocol.h"
#include "bridge/scheme_transport.h"

#include <fmt/format.h>

#include <exception>

namespace pensly::bridge {

Result<StreamChannel> Invocation::channel(std::string_view key) const {
    PENSLY_TRY_ASSIGN(auto id, args().channelId(key));
    return StreamChannel(id, webviewLabel, *host, channelQueue);
}

Result<std::optional<StreamChannel>> Invocation::optChannel(std::string_view key) const {
    PENSLY_TRY_ASSIGN(auto id, args().optChannelId(key));
    if (!id) return std::optional<StreamChannel>{};
    return std::optional<StreamChannel>(StreamChannel(*id, webviewLabel, *host, channelQueue));
}

void Invocation::resolve(const nlohmann::json& value) const {
    reply(Reply::ofJson(dumpJson(value)));
}
void Invocation::resolveRaw(std::vector<std::uint8_t> bytes) const {
    reply(Reply::ofRaw(std::move(bytes)));
}
void Invocation::reject(const std::string& message) const {
    reply(Reply::ofError(message));
}
void Invocation::settle(const Result<nlohmann::json>& result) const {
    if (result)
        resolve(*result);
    else
        reject(result.error().message);
}

Dispatcher::Dispatcher(Host& host, std::string bridgeKey, CommandGrantTable grants,
                       OriginRules origin, std::shared_ptr<ChannelDataQueue> channelQueue)
    : host_(host), key_(std::move(bridgeKey)), grants_(std::move(grants)),
      origin_(std::move(origin)),
      channelQueue_(channelQueue ? std::move(channelQueue) : std::make_shared<ChannelDataQueue>()) {
    registerFamily({std::string(kChannelPlugin),
                    {{"fetch", [queue = channelQueue_](Invocation& call) {
                          call.reply(channelFetch(call.request.headers, call.webviewLabel, *queue));
                      }}}});
}

void Dispatcher::registerFamily(CommandFamily family) {
    auto shared = std::make_shared<const CommandFamily>(std::move(family));
    std::lock_guard lock(familiesMutex_);
    families_[shared->name] = shared;
}

std::vector<std::string> Dispatcher::families() const {
    std::lock_guard lock(familiesMutex_);
    std::vector<std::string> out;
    for (const auto& [name, _] : families_)
        out.push_back(name);
    return out;
}

std::vector<std::string> Dispatcher::commandsOf(std::string_view family) const {
    std::lock_guard lock(familiesMutex_);
    auto it = families_.find(family);
    return it == families_.end() ? std::vector<std::string>{} : it->second->commandNames();
}

CommandHandler handlerOf(CommandFamily family) {
    return [family = std::move(family)](const std::string& command, Invocation& call) {
        auto it = family.commands.find(command);
        if (it == family.commands.end()) return false;
        it->second(call);
        return true;
    };
}

void Dispatcher::reportWrongKey() {
    logLine("dropped a bridge message that carried a wrong key");
}

void Dispatcher::handleScheme(const std::string& webviewLabel, const std::string& windowLabel,
                              platform::SchemeRequest request, platform::SchemeResponder respond) {
    if (auto response = methodResponse(request)) {
        respond(std::move(*response));
        return;
    }
    if (!host_.webview(webviewLabel)) {
        respond(schemeTextResponse(500, "failed to acquire webview reference"));
        return;
    }
    SchemeHeadRead read = readSchemeHead(request, key_);
    if (auto* response = std::get_if<platform::SchemeResponse>(&read)) {
        respond(std::move(*response));
        return;
    }
    if (std::holds_alternative<WrongKey>(read)) {
        reportWrongKey();
        return;
    }
    auto& head = std::get<SchemeHead>(read);
    // The origin and the command name are in the headers: a call that the
    // grants refuse is refused now, before its body is read. (dispatch
    // decides again; this only spares the reading.)
    CallerOrigin origin = decideOrigin(head.request.callerUrl, origin_);
    if (requiresGrant(splitCommandName(head.request.command), origin) &&
        !grants_.lookup(head.request.command, windowLabel, webviewLabel, origin)) {
        respond(schemeReply(Reply::ofError(aclRefusal(head.request.command))));
        return;
    }
    if (auto refused = readSchemeBody(request, head)) {
        respond(std::move(*refused));
        return;
    }
    const auto callback = head.request.callback;
    const auto error = head.request.error;
    calls_->begin(webviewLabel, callback, error);
    auto responder = std::make_shared<Responder>(
        [respond = std::move(respond), calls = calls_, webviewLabel, callback, error](Reply reply) {
            calls->answered(webviewLabel, callback, error, reply);
            respond(schemeReply(std::move(reply)));
        });
    // The head reader compared the key before the body was touched.
    route(std::move(head.request), windowLabel, webviewLabel, std::move(responder));
}

void Dispatcher::handleMessage(const std::string& webviewLabel, const std::string& windowLabel,
                               const std::string& frameUrl, const std::string& text) {
    MessageRead read = readMessageHandlerText(frameUrl, text);
    if (std::holds_alternative<MessageDropped>(read)) return;
    if (auto* failure = std::get_if<MessageFailure>(&read)) {
        if (!failure->call) {
            host_.evaluateScript(webviewLabel, std::move(failure->script));
            return;
        }
        // The call can be answered: it gets its one reply, the reason, but
        // only when it carries the key, like any other reply.
        if (!constantTimeEquals(failure->call->key, key_)) {
            reportWrongKey();
            return;
        }
        host_.evaluateScript(webviewLabel,
                             messageReplyScript(failure->call->callback, failure->call->error,
                                                Reply::ofError(failure->message)));
        return;
    }
    auto& request = std::get<BridgeRequest>(read);
    if (request.resent) {
        if (!constantTimeEquals(request.key, key_)) {
            reportWrongKey();
            return;
        }
        // Seen on the scheme already: the copy gets that call's reply.
        auto deliver = [host = &host_, webviewLabel, callback = request.callback,
                        error = request.error](Reply reply) {
            host->evaluateScript(webviewLabel, messageReplyScript(callback, error, reply));
        };
        if (calls_->resent(webviewLabel, request.callback, request.error, std::move(deliver)))
            return;
    }
    auto responder =
        std::make_shared<Responder>([host = &host_, webviewLabel, callback = request.callback,
                                     error = request.error](Reply reply) {
            host->evaluateScript(webviewLabel, messageReplyScript(callback, error, reply));
        });
    dispatch(std::move(request), windowLabel, webviewLabel, std::move(responder));
}

void Dispatcher::dispatch(BridgeRequest request, const std::string& windowLabel,
                          const std::string& webviewLabel, ResponderPtr responder) {
    if (!constantTimeEquals(request.key, key_)) {
        reportWrongKey();
        return;
    }
    route(std::move(request), windowLabel, webviewLabel, std::move(responder));
}

void Dispatcher::route(BridgeRequest request, const std::string& windowLabel,
                       const std::string& webviewLabel, ResponderPtr responder) {
    CallerOrigin origin = decideOrigin(request.callerUrl, origin_);
    SplitName name = splitCommandName(request.command);
    if (requiresGrant(name, origin) &&
        !grants_.lookup(request.command, windowLabel, webviewLabel, origin)) {
        responder->reply(Reply::ofError(aclRefusal(request.command)));
        return;
    }
    if (!name.isPlugin) {
        responder->reply(Reply::ofError(fmt::format("Command {} not found", request.command)));
        return;
    }
    std::shared_ptr<const CommandFamily> family;
    {
        std::lock_guard lock(familiesMutex_);
        auto it = families_.find(name.plugin);
        if (it != families_.end()) family = it->second;
    }
    if (!family) {
        responder->reply(Reply::ofError(fmt::format("plugin {} not found", name.plugin)));
        return;
    }
    Invocation call{std::move(request), name.command, windowLabel,  webviewLabel,
                    responder,          &host_,       channelQueue_};
    auto command = family->commands.find(name.command);
    if (command == family->commands.end()) {
        responder->reply(Reply::ofError(fmt::format("Command {} not found", name.command)));
        return;
    }
    try {
        command->second(call);
    } catch (const std::exception& e) {
        // Commands answer with values; this only keeps a faulty one from
        // unwinding into the webview layer.
        responder->reply(Reply::ofError(e.what()));
    }
}

} // namespace pensly::bridge
