/*
 * Builds the sending ends of page channels from call arguments and turns results into replies on
 * the call's responder; each channel carries the calling webview, the host, the shared channel
 * queue and the calling document.
 */
#include "bridge/invocation.h"

#include "base/json_text.h"

#include <utility>

namespace pensly::bridge {

Result<StreamChannel> Invocation::channel(std::string_view key) const {
    PENSLY_TRY_ASSIGN(auto id, args().channelId(key));
    return StreamChannel(id, webviewLabel, *host, channelQueue, document);
}

Result<std::optional<StreamChannel>> Invocation::optChannel(std::string_view key) const {
    PENSLY_TRY_ASSIGN(auto id, args().optChannelId(key));
    // When no id is given under the key, the result is an empty optional, not an error.
    if (!id) return std::optional<StreamChannel>{};
    return std::optional<StreamChannel>(
        StreamChannel(*id, webviewLabel, *host, channelQueue, document));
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

} // namespace pensly::bridge
