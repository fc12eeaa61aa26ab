#pragma once
// The "ipc" custom scheme: a page's POST read into a BridgeRequest, admitted
// once from its headers, handed to the dispatcher, and its reply written
// back. The reading is a pure function of its inputs, so it can be fuzzed.
#include "bridge/call_record.h"
#include "bridge/dispatcher.h"
#include "bridge/reply.h"
#include "bridge/request.h"
#include "platform/types.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pensly::bridge {

// The presented key was missing the mark: the request gets no reply at all.
struct WrongKey {};

// Either a request to route (its admission decided), a reply to send now
// (405, 500), or nothing at all.
using SchemeRead = std::variant<BridgeRequest, platform::SchemeResponse, WrongKey>;

// OPTIONS and methods other than POST are answered from the method alone.
std::optional<platform::SchemeResponse> methodResponse(const platform::SchemeRequest& request);

// Decides a call's admission from its head: the command and the caller.
using Admit = std::function<Admission(const BridgeRequest& head)>;

// Reads a POST (methodResponse has let it through). The headers are read in
// the protocol's order of checks and the key is compared at their end,
// before the body is touched: a page can never make the shell read a body
// (WebKitGTK crashes reading Blob bodies) without the launch's key. Then
// `admit` decides, once; a refused call comes back with its body unread.
// The body of an admitted call is read by its content type (readBody is
// called once; never for the channel fetch, which takes no body and reads
// as null). A body of more than platform::kMaxCallBytes is refused unparsed
// (the windowing layer stops reading just past that size).
SchemeRead readSchemeCall(const platform::SchemeRequest& request, std::string_view bridgeKey,
                          const Admit& admit);

// Replies on the scheme; all carry the CORS headers.
// Takes the reply's body over without copying it.
platform::SchemeResponse schemeReply(Reply reply);
platform::SchemeResponse schemeTextResponse(int status, std::string text);

// The command name in the request address: the path without its leading "/",
// percent-decoded, invalid UTF-8 replaced.
std::string commandFromUri(std::string_view uri);

// The content type as the reader classifies it: its essence ("type/subtype"
// in lower case), or an error for an unparsable value.
Result<std::string> classifyContentType(const std::string* header);

// Serves the scheme for every webview, on the main thread.
class SchemeTransport {
public:
    // `calls` is shared with the message transport, which answers resent
    // copies of the calls carried out here.
    SchemeTransport(Dispatcher& dispatcher, std::string bridgeKey,
                    std::shared_ptr<CallRecord> calls);

    void serve(const std::string& webviewLabel, const std::string& windowLabel,
               platform::SchemeRequest request, platform::SchemeResponder respond);

private:
    Dispatcher& dispatcher_;
    const std::string key_;
    const std::shared_ptr<CallRecord> calls_;
};

} // namespace pensly::bridge
