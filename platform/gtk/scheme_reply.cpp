/*
 * Turns a SchemeResponse into a WebKit response. The body becomes a memory stream of views into
 * one buffer, and the status and headers are copied across before the request is finished.
 */
#include "platform/gtk/scheme_reply.h"

#include "platform/gtk/gobject_ptr.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace pensly::platform::gtk {

void finishSchemeRequest(WebKitURISchemeRequest* request, SchemeResponse response) {
    // Taken before the body is moved out below.
    const auto length = static_cast<gint64>(response.body.size());
    // The vector lives on the heap and is freed by the GBytes once its last reference, held by the
    // pieces in the stream, is gone.
    auto* body = new std::vector<std::uint8_t>(std::move(response.body));
    const GBytesPtr bytes(g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, body));
    // Handed over as 64 KiB views of the one buffer (no copies): WebKit takes
    // a large body faster from many pieces than from one.
    const GObjectPtr<GInputStream> stream(g_memory_input_stream_new());
    constexpr std::size_t kPiece = 64 * 1024;
    // A 150 KiB body gives pieces of 64, 64 and 22 KiB; an empty body adds none, leaving an empty
    // stream of length 0.
    for (std::size_t at = 0; at < body->size(); at += kPiece) {
        const GBytesPtr piece(
            g_bytes_new_from_bytes(bytes.get(), at, std::min(kPiece, body->size() - at)));
        g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream.get()), piece.get());
    }
    const GObjectPtr<WebKitURISchemeResponse> reply(
        webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status),
                                          nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        // Content-Type, matched in any letter case, also sets the response's content type; every
        // header, this one included, is still appended.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(reply.get(), value.c_str());
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // The response takes over the headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

} // namespace pensly::platform::gtk
