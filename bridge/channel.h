#pragma once
// Streaming results into a page: the native sending end of a page channel,
// the queue that parks large messages until the page fetches them, and the
// fetch command itself.
#include "base/result.h"
#include "bridge/host.h"
#include "bridge/reply.h"
#include "bridge/request.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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

// One per application: the bodies parked for pages to fetch, and the outbox
// that gathers channel messages per webview until the main loop delivers
// them. A parked body is filed under the webview it was sent to and an id
// drawn from the operating system's entropy source, so only that webview can
// fetch it and no page can guess another's ids.
//
// Each webview's document has a number that grows with every new document:
// what was meant for an earlier one (parked bodies, queued messages) goes
// when the next commits. A webview parks at most kMaxParkedBodies bodies of
// kMaxParkedBytes together, each for kParkedBodyExpiry at most.
class ChannelDataQueue {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit ChannelDataQueue(Clock clock = std::chrono::steady_clock::now)
        : clock_(std::move(clock)) {}

    // The id is unique among the bodies parked for that webview. Fails,
    // keeping every body parked before, when the webview's bodies would go
    // over a limit.
    Result<std::uint32_t> put(const std::string& webview, ChannelData data);
    // Removes and returns the entry, or nothing when that webview has none
    // under this id (or it expired).
    std::optional<ChannelData> take(const std::string& webview, std::uint32_t id);
    std::size_t size() const;

    // The number of the webview's current document (0 before any commit).
    std::uint64_t document(const std::string& webview) const;
    // A new document committed in the webview: drops what the earlier ones
    // had parked or queued and gives the new one the next number.
    void newDocument(const std::string& webview);

    // A message (or end record) waiting in the outbox: its script text when
    // it travels inside the delivery script, else the body to park.
    struct Outgoing {
        std::uint32_t channel = 0;
        std::uint64_t index = 0;
        std::string script;
        std::optional<ChannelData> parked;
        std::uint64_t document = 0; // of the webview, when it was sent
    };
    // Queues a message for a webview. Everything queued for one webview
    // before the main loop comes round goes out in one evaluation, in the
    // order queued.
    static void post(const std::shared_ptr<ChannelDataQueue>& queue, Host& host,
                     const std::string& webview, Outgoing message);

private:
    void flush(Host& host, const std::string& webview);
    struct Parked {
        ChannelData data;
        std::chrono::steady_clock::time_point at;
    };
    // Drops the webview's expired bodies; under mutex_.
    void expire(const std::string& webview);

    Clock clock_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::uint32_t>, Parked> entries_;
    std::map<std::string, std::uint64_t, std::less<>> documents_;
    std::mutex outboxMutex_;
    std::map<std::string, std::vector<Outgoing>, std::less<>> outbox_;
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
    // `document`: the webview's document the channel belongs to; its
    // messages are dropped once another has committed. None: the current.
    StreamChannel(std::uint32_t id, std::string webviewLabel, Host& host,
                  std::shared_ptr<ChannelDataQueue> queue,
                  std::optional<std::uint64_t> document = std::nullopt);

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
// One fetch for several parked bodies sent back to back; `parts` are
// {channel id, index, raw?, length} in the order of the bytes.
struct ParkedPart {
    std::uint32_t channel;
    std::uint64_t index;
    bool raw;
    std::size_t length;
};
std::string channelBatchFetchScript(const std::vector<ParkedPart>& parts, std::uint32_t dataId);
// A batch of JSON parts only, parked as one JSON array of them.
std::string channelJsonBatchFetchScript(const std::vector<ParkedPart>& parts, std::uint32_t dataId);

// Serves the channel fetch command for a page of `webview`: reads the channel
// id header, removes that webview's entry and replies it unchanged.
Reply channelFetch(const platform::Headers& headers, const std::string& webview,
                   ChannelDataQueue& queue);

} // namespace pensly::bridge
