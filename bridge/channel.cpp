#include "bridge/channel.h"

#include "bridge/json_text.h"
#include "bridge/message_transport.h"
#include "bridge/protocol.h"

#include <fmt/format.h>

namespace pensly::bridge {

std::uint32_t ChannelDataQueue::put(ChannelData data) {
    std::uint32_t id = next_.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    entries_[id] = std::move(data);
    return id;
}

std::optional<ChannelData> ChannelDataQueue::take(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    ChannelData data = std::move(it->second);
    entries_.erase(it);
    return data;
}

std::size_t ChannelDataQueue::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::string channelInlineScript(std::uint32_t channelId, std::uint64_t index,
                                std::string_view messageExpression) {
    return fmt::format("{}({}, {{ message: {}, index: {} }})", kRunCallback, channelId,
                       messageExpression, index);
}

std::string channelFetchScript(std::uint32_t channelId, std::uint64_t index, std::uint32_t dataId) {
    return fmt::format("window.{}.invoke({}, null, {{ headers: {{ {}: {} }} }})"
                       ".then((response) => {}({}, {{ message: response, index: {} }}))"
                       ".catch((error) => console.error(error))",
                       kBridgeGlobal, dumpJson(std::string(kChannelFetchCommand)),
                       dumpJson(std::string(kChannelIdHeader)), dumpJson(std::to_string(dataId)),
                       kRunCallback, channelId, index);
}

std::string channelEndScript(std::uint32_t channelId, std::uint64_t index) {
    return fmt::format("{}({}, {{ end: true, index: {} }})", kRunCallback, channelId, index);
}

struct StreamChannel::State {
    std::uint32_t id;
    std::string webview;
    Host* host;
    std::shared_ptr<ChannelDataQueue> queue;
    std::atomic<std::uint64_t> counter{0};

    ~State() { host->evaluateScript(webview, channelEndScript(id, counter.load())); }

    void deliver(ChannelData data) {
        std::uint64_t index = counter.fetch_add(1);
        std::string script;
        if (auto* json = std::get_if<std::string>(&data); json && json->size() < kInlineJsonLimit) {
            script = channelInlineScript(id, index, json->empty() ? "null" : *json);
        } else if (auto* raw = std::get_if<std::vector<std::uint8_t>>(&data);
                   raw && raw->size() < kInlineRawLimit) {
            script = channelInlineScript(
                id, index, fmt::format("new Uint8Array({}).buffer", byteArrayJson(*raw)));
        } else {
            std::uint32_t dataId = queue->put(std::move(data));
            script = channelFetchScript(id, index, dataId);
        }
        host->evaluateScript(webview, std::move(script));
    }
};

StreamChannel::StreamChannel(std::uint32_t id, std::string webviewLabel, Host& host,
                             std::shared_ptr<ChannelDataQueue> queue)
    : state_(std::make_shared<State>()) {
    state_->id = id;
    state_->webview = std::move(webviewLabel);
    state_->host = &host;
    state_->queue = std::move(queue);
}

std::uint32_t StreamChannel::id() const {
    return state_->id;
}
const std::string& StreamChannel::webviewLabel() const {
    return state_->webview;
}

void StreamChannel::send(const nlohmann::json& message) const {
    state_->deliver(dumpJson(message));
}
void StreamChannel::sendJsonText(std::string json) const {
    state_->deliver(std::move(json));
}
void StreamChannel::sendRaw(std::vector<std::uint8_t> bytes) const {
    state_->deliver(std::move(bytes));
}

Reply channelFetch(const platform::Headers& headers, ChannelDataQueue& queue) {
    const std::string* header = findHeader(headers, kChannelIdHeader);
    std::optional<std::uint32_t> id = header ? parseU32Decimal(*header) : std::nullopt;
    if (!id) return Reply::ofError("missing channel id header");
    auto data = queue.take(*id);
    if (!data) return Reply::ofError("data not found");
    if (auto* json = std::get_if<std::string>(&*data)) return Reply::ofJson(std::move(*json));
    return Reply::ofRaw(std::move(std::get<std::vector<std::uint8_t>>(*data)));
}

} // namespace pensly::bridge
