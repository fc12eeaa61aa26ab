#pragma once
// The calls lately carried out, so that none is carried out twice. When a
// scheme request fails on the page's side after the shell saw it (its reply
// blocked or cut off on the way back), the page sends the same call again by
// the message handler, marked as resent, because it cannot tell where the
// request failed. That copy is answered with the first one's reply instead.
#include "bridge/reply.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace pensly::bridge {

class CallRecord {
public:
    // How many calls are remembered, and the largest reply kept for a copy
    // (larger ones tell the copy that the reply was lost).
    static constexpr std::size_t kCalls = 64;
    static constexpr std::size_t kKeptReply = 64 << 10;

    using Deliver = std::function<void(Reply)>;

    // A call about to be carried out from the scheme. Ids need not be unique:
    // a later call with the same ids takes the earlier one's place.
    void begin(const std::string& webview, std::uint32_t callback, std::uint32_t error);
    // The reply of a call begun here.
    void answered(const std::string& webview, std::uint32_t callback, std::uint32_t error,
                  const Reply& reply);
    // A resent copy: true when the call was begun here (the copy gets the
    // first one's reply through `deliver`, now or once it exists); false
    // when it is new, and is then recorded as begun.
    bool resent(const std::string& webview, std::uint32_t callback, std::uint32_t error,
                Deliver deliver);

    static std::string lostReplyText();

private:
    struct Entry {
        std::string webview;
        std::uint32_t callback = 0;
        std::uint32_t error = 0;
        bool done = false;
        std::optional<Reply> reply; // kept when small
        Deliver waiting;            // a copy waiting for the reply
    };
    Entry* find(const std::string& webview, std::uint32_t callback, std::uint32_t error);
    void add(const std::string& webview, std::uint32_t callback, std::uint32_t error);

    std::mutex mutex_;
    std::deque<Entry> entries_;
};

} // namespace pensly::bridge
