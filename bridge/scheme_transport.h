#pragma once
// The "ipc" custom scheme: reading a page's POST into a BridgeRequest and
// writing replies. Pure functions of their inputs, so they can be fuzzed.
#include "bridge/reply.h"
#include "bridge/request.h"
#include "platform/types.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pensly::bridge {

// The presented key was missing the mark: the request gets no reply at all.
struct WrongKey {};

// Either a request to dispatch, a reply to send now (OPTIONS, 405, 500), or
// nothing at all.
using SchemeRead = std::variant<BridgeRequest, platform::SchemeResponse, WrongKey>;

// OPTIONS and methods other than POST are answered from the method alone.
std::optional<platform::SchemeResponse> methodResponse(const platform::SchemeRequest& request);

// A request whose headers have been read; its body has not been touched.
struct SchemeHead {
    BridgeRequest request; // all but the body
    std::string contentType;
};
using SchemeHeadRead = std::variant<SchemeHead, platform::SchemeResponse, WrongKey>;

// Reads the headers of a POST (methodResponse has let it through) in the
// protocol's order of checks and compares the key
// at their end, before the body is touched: a page can never make the shell
// read a body (WebKitGTK crashes reading Blob bodies) without the launch's
// key.
SchemeHeadRead readSchemeHead(const platform::SchemeRequest& request, std::string_view bridgeKey);

// Reads the body into `head` by its content type (calling readBody once;
// never for the channel fetch, which takes no body and reads as null).
// A body of more than platform::kMaxCallBytes is refused unparsed (the
// windowing layer stops reading just past that size). The reply to send
// when the body cannot be used.
std::optional<platform::SchemeResponse> readSchemeBody(const platform::SchemeRequest& request,
                                                       SchemeHead& head);

// The method, the head and the body in one.
SchemeRead readSchemeRequest(const platform::SchemeRequest& request, std::string_view bridgeKey);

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

} // namespace pensly::bridge
