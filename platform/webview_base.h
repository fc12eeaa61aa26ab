#pragma once
// What every backend's webview does the same way, held once so that the
// backends cannot drift: the most of a request body that is read, answering
// a scheme request once and on the main thread, and which document a posted
// message is attributed to. Backends derive from WebviewBase, give the one
// hook (running a task on the main thread) and call these rules.
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pensly::platform {

// Runs a task on the main thread, later; callable from any thread: the
// backend's hook for answering scheme requests.
using MainThreadPoster = std::function<void(std::function<void()> task)>;

class WebviewBase : public Webview {
public:
    const std::string& label() const override { return spec_.label; }
    const WebviewSpec& spec() const { return spec_; }

    // A scheme request's body, read piece by piece through `readSome` (bytes
    // read into the buffer; 0 at the end, negative on an error), stopping
    // one byte past kMaxCallBytes so an oversized body costs no more than
    // the limit (the bridge refuses it).
    static std::vector<std::uint8_t>
    readBody(const std::function<std::ptrdiff_t(std::uint8_t*, std::size_t)>& readSome);

    // The responder of one scheme request: its first answer is handed to
    // `finish` on the main thread through the backend's `post`; later ones
    // are dropped. It may outlive the webview.
    static SchemeResponder responder(MainThreadPoster post,
                                     std::function<void(SchemeResponse)> finish);

    // The main frame's loads, as the backend sees them.
    void loadStarted();
    void loadCommitted(std::string url);
    void loadEnded();

    // A text posted to the message handler of the shell's own script world.
    // `mainFrame`: false when the backend knows that another frame posted.
    // `sender`: the posting document's address when the backend knows it;
    // none attributes the message to the main frame's committed document;
    // while a load is pending such a message is held: handed on when the
    // load ends without a new document, dropped with its document when one
    // commits (the engine reports a commit before anything the new document
    // posts). `length` is the text's length in
    // UTF-16 units, known before `copy` makes the text: a text that cannot
    // fit kMaxCallBytes is dropped unread.
    // `answer`: how the backend settles the post, if it can.
    void messagePosted(bool mainFrame, std::optional<std::string> sender, std::size_t length,
                       const std::function<std::string()>& copy, MessageAnswer answer = {});

protected:
    explicit WebviewBase(WebviewSpec spec) : spec_(std::move(spec)) {}

    WebviewSpec spec_;

private:
    std::string committedUrl_;
    bool loading_ = false;
    // Posted while a load was pending, at most kMaxHeldMessages and
    // kMaxHeldBytes of them (beyond that they are dropped).
    std::vector<std::pair<std::string, MessageAnswer>> held_;
    std::size_t heldBytes_ = 0;
    static constexpr std::size_t kMaxHeldMessages = 256;
    static constexpr std::size_t kMaxHeldBytes = 64u << 20;
};

} // namespace pensly::platform
