/*
 * Serves page calls that arrive as requests on the custom scheme. serve answers by method first,
 * then checks that the webview exists, then has readSchemeCall read the headers (readHead), admit
 * the call from them and only then read the body (readBody). The result is a variant: a response
 * to send at once, WrongKey (logged, never answered), or a BridgeRequest routed to the dispatcher
 * with a responder. That responder records the reply in the call record shared with the message
 * transport before schemeReply turns it into the response. Every response built here goes through
 * addCors.
 */
#include "bridge/scheme_transport.h"

#include "base/ascii.h"
#include "base/http_syntax.h"
#include "base/json_text.h"
#include "base/secret.h"
#include "base/url.h"
#include "base/utf8.h"
#include "bridge/protocol.h"
#include "platform/request_limits.h"

#include <fmt/format.h>

namespace pensly::bridge {

namespace {

using platform::SchemeResponse;

// The wildcard origin lets a page from any origin read the reply, and exposing the reply status
// header is what lets page script see the "ok" or "error" that schemeReply puts there.
void addCors(SchemeResponse& response) {
    response.headers.emplace_back("Access-Control-Allow-Origin", "*");
    response.headers.emplace_back("Access-Control-Expose-Headers", std::string(kReplyStatusHeader));
}

// Copies each character as one byte, with no terminator added.
std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// media-type = type "/" subtype *( OWS ";" OWS [ parameter ] ), where a
// parameter is token "=" ( token / quoted-string ).
std::optional<std::string> parseMediaType(std::string_view text) {
    text = ascii::trim(text, ascii::kOws);
    // When there is no ';', substr(0, npos) keeps the whole text as the essence and no parameters
    // are left to check.
    auto semi = text.find(';');
    std::string_view essence = ascii::trim(text.substr(0, semi), ascii::kOws);
    auto slash = essence.find('/');
    // A value with no '/' is not a media type; classifyContentType turns the nullopt into "unknown
    // content type".
    if (slash == std::string_view::npos) return std::nullopt;
    if (!http::isToken(essence.substr(0, slash)) || !http::isToken(essence.substr(slash + 1)))
        return std::nullopt;
    // The parameters are everything after the first ';', and they are checked even though only the
    // essence is returned.
    std::string_view rest =
        semi == std::string_view::npos ? std::string_view{} : text.substr(semi + 1);
    // Each round consumes either one parameter or one stray ';', so empty parameters such as in
    // "a/b;;c=d" pass, as the grammar's optional parameter allows.
    while (!rest.empty()) {
        rest = ascii::trim(rest, ascii::kOws);
        if (rest.empty()) break;
        if (rest.front() == ';') {
            rest.remove_prefix(1);
            continue;
        }
        // The parameter name runs to the first '=' and must be a token: "text/plain;
        // charset=utf-8" gives the name "charset" and the value "utf-8".
        auto eq = rest.find('=');
        if (eq == std::string_view::npos || !http::isToken(rest.substr(0, eq))) return std::nullopt;
        rest.remove_prefix(eq + 1);
        // A quoted value is scanned from just past its opening quote; a backslash skips the
        // character after it, so \" does not end the string.
        if (!rest.empty() && rest.front() == '"') {
            std::size_t i = 1;
            bool closed = false;
            for (; i < rest.size(); ++i) {
                if (rest[i] == '\\') {
                    ++i;
                } else if (rest[i] == '"') {
                    closed = true;
                    break;
                }
            }
            // An unterminated quoted string rejects the whole value.
            if (!closed) return std::nullopt;
            rest.remove_prefix(i + 1);
            rest = ascii::trim(rest, ascii::kOws);
            // After the closing quote only whitespace may come before the next ';': a value like
            // a/b;x="y"z is rejected.
            if (!rest.empty() && rest.front() != ';') return std::nullopt;
        } else {
            // An unquoted value runs to the next ';' or the end and, once trimmed, must itself be
            // a token.
            auto end = rest.find(';');
            if (!http::isToken(ascii::trim(rest.substr(0, end), ascii::kOws))) return std::nullopt;
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        }
    }
    // Parameters are dropped once checked: "Application/JSON; charset=utf-8" gives
    // "application/json".
    return ascii::lower(essence);
}

// Missing, not text, not a decimal u32: the three faults of a numeric header.
Result<std::uint32_t> numericHeader(const platform::Headers& headers, std::string_view name) {
    const std::string* value = http::findHeader(headers, name);
    if (!value) return fail(fmt::format("missing {} header", name));
    if (!http::isAsciiFieldValue(*value))
        return fail(fmt::format("{} header value must be a string", name));
    // Any value that parseU32Decimal refuses is reported as not numeric.
    auto number = ascii::parseU32Decimal(*value);
    if (!number) return fail(fmt::format("{} header value must be a numeric string", name));
    return *number;
}

// These are the only two content types readHead lets through, and the two that schemeReply labels
// replies with.
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kOctets = "application/octet-stream";

} // namespace

std::optional<SchemeResponse> methodResponse(const platform::SchemeRequest& request) {
    // nullopt tells serve to go on and read the call.
    if (request.method == "POST") return std::nullopt;
    // The CORS preflight: 200 with no body, allowing any request header, so the page's POST with
    // its custom headers may follow.
    if (request.method == "OPTIONS") {
        SchemeResponse response;
        response.status = 200;
        response.headers.emplace_back("Access-Control-Allow-Headers", "*");
        addCors(response);
        return response;
    }
    return schemeTextResponse(405, "only POST and OPTIONS are allowed");
}

std::string commandFromUri(std::string_view uri) {
    std::string_view rest = uri;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
        auto pathStart = rest.find_first_of("/?#");
        rest = pathStart == std::string_view::npos ? std::string_view{} : rest.substr(pathStart);
    } else if (auto colon = rest.find(':'); colon != std::string_view::npos) {
        rest.remove_prefix(colon + 1);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    // Decoding comes before the UTF-8 repair, so percent-encoded invalid bytes are replaced; the
    // example above ends as "plugin:fs|read".
    return utf8::lossy(url::percentDecode(rest));
}

Result<std::string> classifyContentType(const std::string* header) {
    // A missing or non-ASCII header is not an error: the body is then taken as raw bytes.
    if (!header || !http::isAsciiFieldValue(*header)) return std::string(kOctets);
    if (ascii::trim(*header, ascii::kOws) == "*/*") return std::string(kOctets);
    auto essence = parseMediaType(*header);
    if (!essence) return fail("unknown content type");
    return *essence;
}

namespace {

// A request whose headers have been read; its body has not been touched.
struct SchemeHead {
    BridgeRequest request; // all but the body
    std::string contentType;
};
using HeadRead = std::variant<SchemeHead, SchemeResponse, WrongKey>;

// The checks run in a fixed order and the first that fails picks the 500 text: content type
// parsable, key header present and ASCII, Origin present, ASCII and a URL, callback then error
// numeric, content type supported, and only then the key value.
HeadRead readHead(const platform::SchemeRequest& request, std::string_view bridgeKey) {
    // Every refusal from the head is a 500 plain-text reply.
    auto refuse = [](const std::string& text) -> HeadRead { return schemeTextResponse(500, text); };

    BridgeRequest out;
    out.command = commandFromUri(request.uri);

    auto contentType = classifyContentType(http::findHeader(request.headers, "Content-Type"));
    if (!contentType) return refuse(contentType.error().message);

    // Only the key's presence and form are checked here; its value is compared last.
    const std::string* key = http::findHeader(request.headers, kKeyHeader);
    if (!key) return refuse(fmt::format("missing {} header", kKeyHeader));
    if (!http::isAsciiFieldValue(*key))
        return refuse(fmt::format("{} header value must be a string", kKeyHeader));

    const std::string* origin = http::findHeader(request.headers, "Origin");
    if (!origin) return refuse("missing Origin header");
    if (!http::isAsciiFieldValue(*origin)) return refuse("Origin header value must be a string");
    // The parsed Origin becomes the caller URL that admission sees.
    auto callerUrl = url::parse(*origin);
    if (!callerUrl) return refuse("Origin header is not a valid URL");
    out.callerUrl = std::move(*callerUrl);

    // Callback is read before error, so a request missing both is refused for the callback header.
    auto callback = numericHeader(request.headers, kCallbackHeader);
    if (!callback) return refuse(callback.error().message);
    auto error = numericHeader(request.headers, kErrorHeader);
    if (!error) return refuse(error.error().message);
    out.callback = *callback;
    out.error = *error;

    // Refusing an unknown content type needs no body, so it keeps its place.
    if (*contentType != kJson && *contentType != kOctets)
        return refuse(fmt::format("content type {} is not implemented", *contentType));

    // Every header has been read: settle the key before the body is touched.
    if (!constantTimeEquals(*key, bridgeKey)) return WrongKey{};
    // The key is kept in the request only once it has matched.
    out.key = *key;
    out.headers = request.headers;
    return SchemeHead{std::move(out), std::move(*contentType)};
}

// The reply to send when the body cannot be used.
std::optional<SchemeResponse> readBody(const platform::SchemeRequest& request, SchemeHead& head) {
    // The channel fetch takes no body: none is read, whatever was sent.
    if (head.request.command == kChannelFetchCommand) {
        // The body is set to null without calling readBody, whatever the page sent.
        head.request.body = nullptr;
        return std::nullopt;
    }
    std::vector<std::uint8_t> body;
    // With no reader the body is empty: an empty byte vector for raw bytes, an empty object for
    // JSON.
    if (request.readBody) body = request.readBody();
    // A body of exactly kMaxCallBytes is accepted; one more byte refuses the call.
    if (body.size() > platform::kMaxCallBytes)
        return schemeTextResponse(
            500, fmt::format("request body is larger than {} bytes", platform::kMaxCallBytes));
    if (head.contentType == kOctets) {
        head.request.body = std::move(body);
    } else if (body.empty()) {
        // An empty JSON body reads as {}, not as a parse error.
        head.request.body = nlohmann::json::object();
    } else {
        // The bytes are viewed as text without a copy; a parse failure's message becomes the 500
        // text.
        auto parsed =
            parseJson(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
        if (!parsed) return schemeTextResponse(500, parsed.error().message);
        head.request.body = std::move(*parsed);
    }
    return std::nullopt;
}

} // namespace

SchemeRead readSchemeCall(const platform::SchemeRequest& request, std::string_view bridgeKey,
                          const Admit& admit) {
    HeadRead read = readHead(request, bridgeKey);
    if (auto* response = std::get_if<SchemeResponse>(&read)) return std::move(*response);
    if (std::holds_alternative<WrongKey>(read)) return WrongKey{};
    auto& head = std::get<SchemeHead>(read);
    // The command and the caller are in the headers: a refused call is
    // settled without its body.
    head.request.admission = admit(head.request);
    // A refused call keeps its default body, and serve routes it all the same with its admission
    // attached.
    if (!head.request.admission.granted) return std::move(head.request);
    // A body fault replaces even an admitted call with the 500 reply.
    if (auto refused = readBody(request, head)) return std::move(*refused);
    return std::move(head.request);
}

// The status is always 200: success or failure travels in the reply status header, which addCors
// exposes to the page. Json and Error copy the text into bytes; Raw moves its bytes over.
SchemeResponse schemeReply(Reply reply) {
    SchemeResponse response;
    response.status = 200;
    switch (reply.kind) {
    case Reply::Kind::Json:
        response.headers.emplace_back("Content-Type", std::string(kJson));
        response.headers.emplace_back(std::string(kReplyStatusHeader), "ok");
        response.body = bytesOf(reply.json);
        break;
    case Reply::Kind::Raw:
        response.headers.emplace_back("Content-Type", std::string(kOctets));
        response.headers.emplace_back(std::string(kReplyStatusHeader), "ok");
        response.body = std::move(reply.bytes);
        break;
    case Reply::Kind::Error:
        response.headers.emplace_back("Content-Type", std::string(kJson));
        response.headers.emplace_back(std::string(kReplyStatusHeader), "error");
        response.body = bytesOf(reply.json);
        break;
    }
    addCors(response);
    return response;
}

// Used for the 405 and every 500 reply; the text goes out as plain text.
SchemeResponse schemeTextResponse(int status, std::string text) {
    SchemeResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain");
    response.body = bytesOf(text);
    addCors(response);
    return response;
}

SchemeTransport::SchemeTransport(Dispatcher& dispatcher, std::string bridgeKey,
                                 std::shared_ptr<CallRecord> calls)
    : dispatcher_(dispatcher), key_(std::move(bridgeKey)), calls_(std::move(calls)) {}

// respond is called at most once on this path: at once for a method, webview or read fault, later
// through the responder for a routed call, and never for a wrong key.
void SchemeTransport::serve(const std::string& webviewLabel, const std::string& windowLabel,
                            platform::SchemeRequest request, platform::SchemeResponder respond) {
    if (auto response = methodResponse(request)) {
        respond(std::move(*response));
        return;
    }
    // The webview is looked up before the request is read at all.
    if (!dispatcher_.host().webview(webviewLabel)) {
        respond(schemeTextResponse(500, "failed to acquire webview reference"));
        return;
    }
    // The admission closure borrows the labels; readSchemeCall calls it before returning.
    SchemeRead read = readSchemeCall(request, key_, [&](const BridgeRequest& head) {
        return dispatcher_.admit(head, windowLabel, webviewLabel);
    });
    if (auto* response = std::get_if<SchemeResponse>(&read)) {
        respond(std::move(*response));
        return;
    }
    if (std::holds_alternative<WrongKey>(read)) {
        logWrongKey();
        return;
    }
    auto& call = std::get<BridgeRequest>(read);
    // Callback and error are copied out because the call is moved into route below.
    const auto callback = call.callback;
    const auto error = call.error;
    // The call is recorded as begun before it is routed, so even a reply given inside route finds
    // its entry.
    calls_->begin(webviewLabel, callback, error);
    // The responder owns respond, its own handle on the record and copies of the labels, so it can
    // run after serve has returned.
    auto responder = std::make_shared<Responder>(
        [respond = std::move(respond), calls = calls_, webviewLabel, callback, error](Reply reply) {
            // The record takes the reply before the page gets it, so a copy resent through the
            // message transport is answered with it.
            calls->answered(webviewLabel, callback, error, reply);
            respond(schemeReply(std::move(reply)));
        });
    dispatcher_.route(std::move(call), windowLabel, webviewLabel, std::move(responder));
}

} // namespace pensly::bridge
