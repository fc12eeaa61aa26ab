/*
 * Holds the webview rules that every backend shares: a bounded body reader, a responder that
 * answers once and on the main thread, and the load states that decide which document a posted
 * message belongs to. loadStarted, loadCommitted and loadEnded set loading_ and committedUrl_, and
 * messagePosted reads them. A message posted without a sender while a load is pending waits in
 * held_: a commit drops it, and the end of a load without a commit hands it to the old document.
 */
#include "platform/webview_base.h"

#include "platform/request_limits.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace pensly::platform {

std::vector<std::uint8_t>
WebviewBase::readBody(const std::function<std::ptrdiff_t(std::uint8_t*, std::size_t)>& readSome) {
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[64 * 1024];
    while (out.size() <= kMaxCallBytes) {
        // With the default limits, after 256 full 64 KiB reads out holds 16 MiB and want falls to
        // 1. So a larger body stops at exactly kMaxCallBytes + 1 bytes, which the caller can tell
        // apart from one that fits.
        const std::size_t want = std::min(sizeof buffer, kMaxCallBytes + 1 - out.size());
        const std::ptrdiff_t n = readSome(buffer, want);
        if (n <= 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

SchemeResponder WebviewBase::responder(MainThreadPoster post,
                                       std::function<void(SchemeResponse)> finish) {
    // The flag is shared by every copy of the returned function, and exchange lets only the first
    // caller through, even when answers race on different threads.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [post = std::move(post), answered, finish = std::move(finish)](SchemeResponse response) {
        if (answered->exchange(true)) return;
        // The response is moved into a shared_ptr so that the task capturing it stays copyable, as
        // std::function requires.
        auto reply = std::make_shared<SchemeResponse>(std::move(response));
        post([finish, reply] { finish(std::move(*reply)); });
    };
}

void WebviewBase::loadStarted() {
    loading_ = true;
}

void WebviewBase::loadCommitted(std::string url) {
    committedUrl_ = std::move(url);
    loading_ = false;
    // What the old document posted goes with it.
    held_.clear();
    heldBytes_ = 0;
}

void WebviewBase::loadEnded() {
    // A load that failed before committing leaves the old document, which
    // gets what it posted meanwhile.
    loading_ = false;
    // held_ is moved out and cleared before any handler runs, so a handler that posts again starts
    // from an empty queue.
    auto held = std::move(held_);
    held_.clear();
    heldBytes_ = 0;
    if (committedUrl_.empty() || !spec_.message) return;
    for (auto& [text, answer] : held)
        spec_.message(committedUrl_, std::move(text), std::move(answer));
}

void WebviewBase::messagePosted(bool mainFrame, std::optional<std::string> sender,
                                std::size_t length, const std::function<std::string()>& copy,
                                MessageAnswer answer) {
    if (!spec_.message || !mainFrame) return;
    // Every UTF-16 unit is at least one byte of UTF-8.
    if (length > kMaxCallBytes) return;
    if (!sender && committedUrl_.empty()) return;
    std::string text = copy();
    if (text.size() > kMaxCallBytes) return;
    if (!sender && loading_) {
        if (held_.size() >= kMaxHeldMessages || heldBytes_ + text.size() > kMaxHeldBytes) return;
        heldBytes_ += text.size();
        held_.emplace_back(std::move(text), std::move(answer));
        return;
    }
    spec_.message(sender ? std::move(*sender) : committedUrl_, std::move(text), std::move(answer));
}

} // namespace pensly::platform
