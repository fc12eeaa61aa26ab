#pragma once
// Streaming results into a page: the native sending end of a page channel,
// the queue that parks large messages until the page fetches them, and the
// fetch command itself.
#include "bridge/host.h"
#include "bridge/reply.h"
#include "bridge/request.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pensly::bridge {

// A parked message body: JSON text or raw bytes.
using ChannelData = std::variant<std::string, std::vector<std::uint8_t>>;

// One per application. Ids come from one wrapping 32-bit counter.
class ChannelDataQueue {
public:
    std::uint32_t put(ChannelData data);
    // Removes and returns the entry, or nothing when there is none.
    std::optional<ChannelData> take(std::uint32_t id);
    std::size_t size() const;

private:
    std::atomic<std::uint32_t> next_{0};
    mutable std::mutex mutex_;
    std::map<std::uint32_t, ChannelData> entries_;
};

// JSON messages below this many bytes, and raw messages below
// kInlineRawLimit, travel inside the delivery script; larger ones are
// fetched by the page over the custom scheme.
inline constexpr std::size_t kInlineJsonLimit = 8192;
inline constexpr std::size_t kInlineRawLimit = 1024;

// The sending end. Copies share one message counter; when the last copy is
// released the page gets the end record {end: true, index: <messages sent>}.
// The Host must outlive every copy.
class StreamChannel {
public:
    StreamChannel(std::uint32_t id, std::string webviewLabel, Host& host,
                  std::shared_ptr<ChannelDataQueue> queue);

    std::uint32_t id() const;
    const std::string& webviewLabel() const;

    void send(const nlohmann::json& message) const;
    void sendJsonText(std::string json) const;
    void sendRaw(std::vector<std::uint8_t> bytes) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Scripts the channel evaluates (exposed for tests).
std::string channelInlineScript(std::uint32_t channelId, std::uint64_t index,
                                std::string_view messageExpression);
std::string channelFetchScript(std::uint32_t channelId, std::uint64_t index, std::uint32_t dataId);
std::string channelEndScript(std::uint32_t channelId, std::uint64_t index);

// Serves the channel fetch command: reads the channel id header, removes the
// entry and replies it unchanged.
Reply channelFetch(const platform::Headers& headers, ChannelDataQueue& queue);

} // namespace pensly::bridge
