/*
 * Keeps a bounded, mutex-guarded list of recent calls, each keyed by webview, callback id and
 * error id. begin records a call, answered marks it done and either hands the reply to a waiting
 * copy or keeps a small one, and resent answers a copy from that record, at once or when answered
 * later runs. Every deliver runs after the lock is released.
 */
#include "bridge/call_record.h"

namespace pensly::bridge {

CallRecord::Entry* CallRecord::find(const std::string& webview, std::uint32_t callback,
                                    std::uint32_t error) {
    // This is a linear search where all three keys must match; callers already hold mutex_.
    for (auto& entry : entries_)
        if (entry.callback == callback && entry.error == error && entry.webview == webview)
            return &entry;
    return nullptr;
}

void CallRecord::add(const std::string& webview, std::uint32_t callback, std::uint32_t error) {
    // At kCalls entries the oldest is dropped, so the 65th call evicts the first and a later copy
    // of that first call counts as new.
    if (entries_.size() >= kCalls) entries_.pop_front();
    entries_.push_back(Entry{webview, callback, error, false, std::nullopt, nullptr});
}

void CallRecord::begin(const std::string& webview, std::uint32_t callback, std::uint32_t error) {
    std::lock_guard lock(mutex_);
    if (Entry* entry = find(webview, callback, error)) {
        *entry = Entry{webview, callback, error, false, std::nullopt, nullptr};
        return;
    }
    add(webview, callback, error);
}

void CallRecord::answered(const std::string& webview, std::uint32_t callback, std::uint32_t error,
                          const Reply& reply) {
    Deliver waiting;
    {
        std::lock_guard lock(mutex_);
        Entry* entry = find(webview, callback, error);
        if (!entry) return;
        entry->done = true;
        waiting = std::move(entry->waiting);
        entry->waiting = nullptr;
        // The reply is kept only when no copy is waiting and it is at most kKeptReply bytes. A
        // 70000-byte reply is over 65536, so it is not kept.
        if (!waiting && reply.json.size() + reply.bytes.size() <= kKeptReply) entry->reply = reply;
    }
    if (waiting) waiting(reply);
}

bool CallRecord::resent(const std::string& webview, std::uint32_t callback, std::uint32_t error,
                        Deliver deliver) {
    std::optional<Reply> now;
    {
        std::lock_guard lock(mutex_);
        Entry* entry = find(webview, callback, error);
        if (!entry) {
            add(webview, callback, error);
            return false;
        }
        if (!entry->done) {
            entry->waiting = std::move(deliver);
            return true;
        }
        // The kept reply is moved out and reset, so only the first copy after the answer gets it.
        // A later copy, or one whose reply was too large, gets the lost-reply error.
        now = entry->reply ? std::move(*entry->reply) : Reply::ofError(lostReplyText());
        entry->reply.reset();
    }
    deliver(std::move(*now));
    return true;
}

std::string CallRecord::lostReplyText() {
    return "the call was carried out, but its reply was lost on the way to the page";
}

} // namespace pensly::bridge
