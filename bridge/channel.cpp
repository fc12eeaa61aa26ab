/*
 * Parks large channel bodies per webview under random ids, gathers outgoing messages per webview
 * in an outbox, and turns each batch into one script run on the main loop. StreamChannel's shared
 * State numbers each message, inlines small ones as script text and leaves the rest to be parked.
 * post queues messages and schedules one flush per empty outbox. flush parks bodies, merging small
 * ones into one shared fetch, which the page reads back through channelFetch. Document numbers
 * drop anything meant for a document that has since been replaced.
 */
#include "bridge/channel.h"

#include "base/ascii.h"
#include "base/entropy.h"
#include "base/http_syntax.h"
#include "base/json_text.h"
#include "bridge/callback_script.h"
#include "bridge/page_limits.h"
#include "bridge/protocol.h"

#include <fmt/format.h>

namespace pensly::bridge {

namespace {

std::size_t sizeOf(const ChannelData& data) {
    // Size in bytes of either alternative, JSON text or raw bytes.
    return std::visit([](const auto& body) { return body.size(); }, data);
}

} // namespace

void ChannelDataQueue::expire(const std::string& webview) {
    const auto now = clock_();
    // Keys sort by webview and then id, so {webview, 0} is the webview's first entry and the loop
    // stops at the next webview.
    auto it = entries_.lower_bound({webview, 0});
    while (it != entries_.end() && it->first.first == webview) {
        // A body is dropped once it has waited kParkedBodyExpiry or longer, measured with the
        // injected clock.
        if (now - it->second.at >= kParkedBodyExpiry)
            it = entries_.erase(it);
        else
            ++it;
    }
}

Result<std::uint32_t> ChannelDataQueue::put(const std::string& webview, ChannelData data) {
    std::lock_guard lock(mutex_);
    // Expired bodies are cleared before counting, so they do not count toward the limits.
    expire(webview);
    // The counts include the new body. It is refused when the webview already has kMaxParkedBodies
    // bodies, or when its bytes would exceed kMaxParkedBytes.
    std::size_t count = 0, bytes = sizeOf(data);
    for (auto it = entries_.lower_bound({webview, 0});
         it != entries_.end() && it->first.first == webview; ++it) {
        ++count;
        bytes += sizeOf(it->second.data);
    }
    if (count >= kMaxParkedBodies || bytes > kMaxParkedBytes)
        return fail(fmt::format("the page has not fetched its earlier channel messages "
                                "(at most {} of {} bytes together wait for it)",
                                kMaxParkedBodies, kMaxParkedBytes));
    // A random id that collides with a parked one for this webview is drawn again. A failure of
    // the entropy source is returned as the error.
    for (;;) {
        std::uint32_t id = 0;
        PENSLY_TRY(fillRandom({reinterpret_cast<std::uint8_t*>(&id), sizeof id}));
        auto [at, inserted] = entries_.try_emplace({webview, id});
        if (!inserted) continue;
        // The body is stamped with the time it was parked, which expire compares against.
        at->second = {std::move(data), clock_()};
        return id;
    }
}

std::optional<ChannelData> ChannelDataQueue::take(const std::string& webview, std::uint32_t id) {
    std::lock_guard lock(mutex_);
    expire(webview);
    // The entry is removed when taken, so each parked id can be fetched only once.
    auto it = entries_.find({webview, id});
    if (it == entries_.end()) return std::nullopt;
    ChannelData data = std::move(it->second.data);
    entries_.erase(it);
    return data;
}

std::size_t ChannelDataQueue::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::uint64_t ChannelDataQueue::document(const std::string& webview) const {
    std::lock_guard lock(mutex_);
    auto it = documents_.find(webview);
    return it == documents_.end() ? 0 : it->second;
}

void ChannelDataQueue::newDocument(const std::string& webview) {
    std::vector<Outgoing> dropped;
    {
        std::lock_guard lock(mutex_);
        // Messages sent for the earlier number no longer match and are refused by post.
        ++documents_[webview];
        auto it = entries_.lower_bound({webview, 0});
        while (it != entries_.end() && it->first.first == webview)
            it = entries_.erase(it);
    }
    std::lock_guard lock(outboxMutex_);
    // Queued messages are moved out and destroyed after both locks are released, so nothing from
    // the earlier document is flushed.
    if (auto it = outbox_.find(webview); it != outbox_.end()) {
        dropped = std::move(it->second);
        outbox_.erase(it);
    }
}

void ChannelDataQueue::post(const std::shared_ptr<ChannelDataQueue>& queue, Host& host,
                            const std::string& webview, Outgoing message) {
    // Meant for a document that has gone: the page now shown never knew it.
    if (message.document != queue->document(webview)) return;
    bool first = false;
    {
        std::lock_guard lock(queue->outboxMutex_);
        // Messages for one webview keep the order in which post queued them.
        auto& waiting = queue->outbox_[webview];
        first = waiting.empty();
        waiting.push_back(std::move(message));
    }
    if (!first) return; // a flush is already on its way
    // Only the post that finds the outbox empty schedules a flush, and later posts join that
    // batch. The task holds the queue's shared_ptr, and Host is captured by reference.
    if (!host.runOnMainThread([queue, &host, webview] { queue->flush(host, webview); })) {
        std::lock_guard lock(queue->outboxMutex_);
        queue->outbox_.erase(webview); // the loop has stopped: nothing will run
    }
}

namespace {

// Parked bodies below this size that leave in one flush share one fetch;
// larger ones are fetched on their own, so their bytes are never copied.
constexpr std::size_t kSharedFetchLimit = 1024 * 1024;

} // namespace

// Runs on the main loop. It takes the whole outbox for the webview at once, so messages posted
// during the flush start a new batch.
void ChannelDataQueue::flush(Host& host, const std::string& webview) {
    std::vector<Outgoing> batch;
    {
        std::lock_guard lock(outboxMutex_);
        auto it = outbox_.find(webview);
        if (it == outbox_.end()) return;
        batch = std::move(it->second);
        outbox_.erase(it);
    }
    // Parks a body and returns its fetch script. If the limits refuse it, it returns a
    // console.error script carrying the failure text instead.
    auto parkScript = [&](ChannelData data, auto&& scriptFor) -> std::string {
        auto id = put(webview, std::move(data));
        if (!id)
            return fmt::format("console.error({})",
                               dumpJson("failed to park a channel message: " + id.error().message));
        return scriptFor(*id);
    };

    // Small parked bodies of this flush travel as one body; the shared
    // fetch takes the place of the first of them.
    std::vector<std::size_t> shared;
    for (std::size_t i = 0; i < batch.size(); ++i)
        if (batch[i].parked && sizeOf(*batch[i].parked) < kSharedFetchLimit) shared.push_back(i);
    if (shared.size() > 1) {
        // Starts with one character per part plus one, room for the brackets and commas of the
        // JSON form.
        std::size_t total = shared.size() + 1;
        bool allJson = true;
        for (auto i : shared) {
            total += sizeOf(*batch[i].parked);
            allJson = allJson && std::holds_alternative<std::string>(*batch[i].parked);
        }
        std::vector<ParkedPart> parts;
        ChannelData body;
        // With parts "1", "{}" and "[2]" the body is "[1,{},[2]]".
        if (allJson) {
            // One JSON array: the page's fetch parses it natively in one go,
            // with no decoding of parts in script.
            std::string text;
            text.reserve(total);
            for (auto i : shared) {
                auto& item = batch[i];
                text.push_back(text.empty() ? '[' : ',');
                text += std::get<std::string>(*item.parked);
                parts.push_back({item.channel, item.index, false, sizeOf(*item.parked)});
                item.parked.reset();
            }
            text.push_back(']');
            body = std::move(text);
        } else {
            std::vector<std::uint8_t> bytes;
            bytes.reserve(total);
            for (auto i : shared) {
                auto& item = batch[i];
                bool raw = std::holds_alternative<std::vector<std::uint8_t>>(*item.parked);
                std::visit(
                    [&bytes](const auto& part) {
                        bytes.insert(bytes.end(), part.begin(), part.end());
                    },
                    *item.parked);
                parts.push_back({item.channel, item.index, raw, sizeOf(*item.parked)});
                item.parked.reset();
            }
            body = std::move(bytes);
        }
        // The single fetch script takes the place of the first merged message. The other merged
        // messages are left with no script and no body, so the loop below skips them.
        batch[shared.front()].script = parkScript(std::move(body), [&](std::uint32_t id) {
            return allJson ? channelJsonBatchFetchScript(parts, id)
                           : channelBatchFetchScript(parts, id);
        });
    }

    std::vector<std::string> scripts;
    scripts.reserve(batch.size());
    for (auto& item : batch) {
        if (item.parked) {
            scripts.push_back(parkScript(std::move(*item.parked), [&](std::uint32_t id) {
                return channelFetchScript(item.channel, item.index, id);
            }));
        } else if (!item.script.empty()) {
            scripts.push_back(std::move(item.script));
        }
    }
    // A lone script is evaluated as it is, without the try/catch wrapper.
    if (scripts.size() == 1) {
        host.evaluateScript(webview, std::move(scripts.front()));
        return;
    }
    // One evaluation for the whole batch; a callback that throws must not
    // keep the messages after it from the page.
    std::size_t length = 0;
    for (const auto& script : scripts)
        length += script.size() + 24;
    std::string joined;
    joined.reserve(length);
    for (const auto& script : scripts) {
        joined += "try { ";
        joined += script;
        joined += "; } catch (e) {}\n";
    }
    host.evaluateScript(webview, std::move(joined));
}

std::string channelInlineScript(std::uint32_t channelId, std::uint64_t index,
                                std::string_view messageExpression) {
    return fmt::format("{}({}, {{ message: {}, index: {} }})", kRunCallback, channelId,
                       messageExpression, index);
}

namespace {

// Fetches the parked body under dataId and hands the reply to `then` (a
// function expression).
std::string fetchParkedScript(std::uint32_t dataId, std::string_view then) {
    // Invokes the fetch command with the data id in the channel id header. A failed fetch is
    // logged in the page's console.
    return fmt::format("window.{}.invoke({}, null, {{ headers: {{ {}: {} }} }})"
                       ".then({})"
                       ".catch((error) => console.error(error))",
                       kBridgeGlobal, dumpJson(std::string(kChannelFetchCommand)),
                       dumpJson(std::string(kChannelIdHeader)), dumpJson(std::to_string(dataId)),
                       then);
}

} // namespace

std::string channelFetchScript(std::uint32_t channelId, std::uint64_t index, std::uint32_t dataId) {
    return fetchParkedScript(dataId,
                             fmt::format("(response) => {}({}, {{ message: response, index: {} }})",
                                         kRunCallback, channelId, index));
}

std::string channelEndScript(std::uint32_t channelId, std::uint64_t index) {
    return fmt::format("{}({}, {{ end: true, index: {} }})", kRunCallback, channelId, index);
}

std::string channelBatchFetchScript(const std::vector<ParkedPart>& parts, std::uint32_t dataId) {
    std::string table = "[";
    for (const auto& part : parts) {
        if (table.size() > 1) table += ',';
        table +=
            fmt::format("[{},{},{},{}]", part.channel, part.index, part.raw ? 1 : 0, part.length);
    }
    table += ']';
    // The reply is an ArrayBuffer, or an array of byte values once the page
    // has fallen back to the message handler; each part reaches the page as
    // it would have alone: raw parts in the same form, JSON parts parsed.
    return fetchParkedScript(
        dataId,
        fmt::format("(response) => {{ const buffer = response instanceof ArrayBuffer; "
                    "const bytes = buffer ? new Uint8Array(response) : Uint8Array.from(response); "
                    "const text = new TextDecoder(); let at = 0; "
                    "for (const [channel, index, raw, length] of {}) {{ "
                    "const part = bytes.subarray(at, at + length); "
                    "const message = !raw ? JSON.parse(text.decode(part)) "
                    ": buffer ? response.slice(at, at + length) : Array.from(part); "
                    "at += length; "
                    "try {{ {}(channel, {{ message, index }}); }} "
                    "catch (error) {{ console.error(error); }} }} }}",
                    table, kRunCallback));
}

std::string channelJsonBatchFetchScript(const std::vector<ParkedPart>& parts,
                                        std::uint32_t dataId) {
    std::string table = "[";
    for (const auto& part : parts) {
        if (table.size() > 1) table += ',';
        table += fmt::format("[{},{}]", part.channel, part.index);
    }
    table += ']';
    return fetchParkedScript(
        dataId, fmt::format("(messages) => {{ let at = 0; "
                            "for (const [channel, index] of {}) {{ const message = messages[at++]; "
                            "try {{ {}(channel, {{ message, index }}); }} "
                            "catch (error) {{ console.error(error); }} }} }}",
                            table, kRunCallback));
}

struct StreamChannel::State {
    std::uint32_t id;
    std::string webview;
    Host* host;
    std::shared_ptr<ChannelDataQueue> queue;
    std::uint64_t document = 0;
    // Counts the messages delivered. It is atomic, so copies of the channel that send from
    // different threads each get a distinct index.
    std::atomic<std::uint64_t> counter{0};

    // Runs when the last StreamChannel copy releases State. After three sends, with indexes 0, 1
    // and 2, the end record carries index 3.
    ~State() {
        std::uint64_t sent = counter.load();
        ChannelDataQueue::post(queue, *host, webview,
                               {id, sent, channelEndScript(id, sent), {}, document});
    }

    void deliver(ChannelData data) {
        ChannelDataQueue::Outgoing out;
        out.document = document;
        out.channel = id;
        out.index = counter.fetch_add(1);
        // JSON under kInlineJsonLimit and raw bytes under kInlineRawLimit travel inside the
        // script. An empty JSON string is sent as null.
        if (auto* json = std::get_if<std::string>(&data); json && json->size() < kInlineJsonLimit) {
            out.script = channelInlineScript(id, out.index, json->empty() ? "null" : *json);
        } else if (auto* raw = std::get_if<std::vector<std::uint8_t>>(&data);
                   raw && raw->size() < kInlineRawLimit) {
            out.script = channelInlineScript(
                id, out.index, fmt::format("new Uint8Array({}).buffer", byteArrayJson(*raw)));
        } else {
            // Larger bodies are left for flush to park, so they are not parked until the main loop
            // runs.
            out.parked = std::move(data);
        }
        ChannelDataQueue::post(queue, *host, webview, std::move(out));
    }
};

StreamChannel::StreamChannel(std::uint32_t id, std::string webviewLabel, Host& host,
                             std::shared_ptr<ChannelDataQueue> queue,
                             std::optional<std::uint64_t> document)
    : state_(std::make_shared<State>()) {
    state_->id = id;
    state_->webview = std::move(webviewLabel);
    state_->host = &host;
    state_->queue = std::move(queue);
    // Without an explicit document, the channel belongs to the document current when it is built.
    state_->document = document ? *document : state_->queue->document(state_->webview);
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

Reply channelFetch(const platform::Headers& headers, const std::string& webview,
                   ChannelDataQueue& queue) {
    const std::string* header = http::findHeader(headers, kChannelIdHeader);
    // A missing header and one that is not a valid decimal u32 both give the same error.
    std::optional<std::uint32_t> id = header ? ascii::parseU32Decimal(*header) : std::nullopt;
    if (!id) return Reply::ofError("missing channel id header");
    auto data = queue.take(webview, *id);
    // An id that is unknown, expired, already taken or parked for another webview gives "data not
    // found".
    if (!data) return Reply::ofError("data not found");
    // The stored alternative decides the reply kind, JSON text or raw bytes.
    if (auto* json = std::get_if<std::string>(&*data)) return Reply::ofJson(std::move(*json));
    return Reply::ofRaw(std::move(std::get<std::vector<std::uint8_t>>(*data)));
}

} // namespace pensly::bridge
