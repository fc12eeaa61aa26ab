#pragma once
// One admitted call as the command serving it sees it: its request, where
// it came from, and the way to answer it.
#include "base/result.h"
#include "bridge/args.h"
#include "bridge/channel.h"
#include "bridge/host.h"
#include "bridge/reply.h"
#include "bridge/request.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pensly::bridge {

// A command that hands the call on (see spawned) answers through it later,
// from any thread.
struct Invocation {
    BridgeRequest request;
    std::string command; // the command part of the name ("exit")
    std::string windowLabel;
    std::string webviewLabel;
    ResponderPtr responder;
    Host* host = nullptr;
    std::shared_ptr<ChannelDataQueue> channelQueue;
    // The webview's document that made the call (see ChannelDataQueue).
    std::uint64_t document = 0;

    // False once another document has committed in the calling webview:
    // what the call would leave behind belongs to a page that has gone.
    bool documentIsCurrent() const {
        return !channelQueue || channelQueue->document(webviewLabel) == document;
    }

    // Arguments of this call; the Args refer to this Invocation's body.
    Args args() const { return Args(request.body, command); }
    // The sending end of a page channel passed under `key`.
    Result<StreamChannel> channel(std::string_view key) const;
    Result<std::optional<StreamChannel>> optChannel(std::string_view key) const;

    void reply(Reply reply) const { responder->reply(std::move(reply)); }
    void resolve(const nlohmann::json& value) const; // JSON success
    void resolveRaw(std::vector<std::uint8_t> bytes) const;
    void reject(const std::string& message) const; // error: a JSON string
};

} // namespace pensly::bridge
