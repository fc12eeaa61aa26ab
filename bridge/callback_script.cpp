/*
 * Builds runCallback scripts that hand a reply's value to a page callback. A JSON object or array
 * longer than the inline limit goes through JSON.parse as an escaped single-quoted literal; other
 * values are placed in the script text as they are. messageReplyScript sends raw bytes as a number
 * array, while smallReplyScript forces JSON.parse for every object and array and sends raw bytes
 * as an ArrayBuffer.
 */
#include "bridge/callback_script.h"

#include "bridge/protocol.h"

#include <fmt/format.h>

namespace pensly::bridge {

std::string runCallbackScript(std::uint32_t id, std::string_view value, std::size_t inlineLimit) {
    // Only text starting with '{' or '[' past the limit is parsed. Scalars, and anything at or
    // under the limit, are inlined as they are.
    if (value.size() > inlineLimit && (value.front() == '{' || value.front() == '[')) {
        // Escape for a single-quoted literal. Line breaks are escaped too: a
        // reply may hold them between tokens, and a literal cannot.
        std::string escaped;
        escaped.reserve(value.size() + value.size() / 16 + 16);
        for (std::size_t i = 0; i < value.size(); ++i) {
            char c = value[i];
            // The JSON escape \n in the value becomes \\n in the literal, so JSON.parse still sees
            // \n.
            if (c == '\\' || c == '\'') {
                escaped.push_back('\\');
                escaped.push_back(c);
            } else if (c == '\n') {
                escaped += "\\n";
            } else if (c == '\r') {
                escaped += "\\r";
            } else if (c == '\xE2' && i + 2 < value.size() && value[i + 1] == '\x80' &&
                       (value[i + 2] == '\xA8' || value[i + 2] == '\xA9')) {
                escaped += value[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
                i += 2;
            } else {
                escaped.push_back(c);
            }
        }
        // Escaped text longer than kMaxStringLiteral falls through to the inline form below.
        if (escaped.size() <= kMaxStringLiteral)
            return fmt::format("{}({}, JSON.parse('{}'))", kRunCallback, id, escaped);
    }
    return fmt::format("{}({}, {})", kRunCallback, id, value);
}

std::string byteArrayJson(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    // Up to four characters per byte ("255,") plus the brackets; the bytes {1,2,3} give "[1,2,3]",
    // and no bytes give "[]".
    out.reserve(bytes.size() * 4 + 2);
    out.push_back('[');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out.push_back(',');
        out += std::to_string(bytes[i]);
    }
    out.push_back(']');
    return out;
}

std::string messageReplyScript(std::uint32_t callback, std::uint32_t error, const Reply& reply) {
    switch (reply.kind) {
    case Reply::Kind::Json:
        // An empty JSON reply becomes the script value null.
        return runCallbackScript(callback, reply.json.empty() ? "null" : reply.json);
    case Reply::Kind::Raw:
        return runCallbackScript(callback, byteArrayJson(reply.bytes));
    case Reply::Kind::Error:
        return runCallbackScript(error, reply.json.empty() ? "null" : reply.json);
    }
    // This is reached only by a kind value outside the enum and yields an empty script.
    return {};
}

std::string smallReplyScript(std::uint32_t callback, std::uint32_t error, const Reply& reply) {
    switch (reply.kind) {
    case Reply::Kind::Json:
        // An inline limit of 0 sends every object or array through JSON.parse, whatever its size.
        return runCallbackScript(callback, reply.json.empty() ? "null" : reply.json, 0);
    case Reply::Kind::Raw:
        return fmt::format("{}({}, new Uint8Array({}).buffer)", kRunCallback, callback,
                           byteArrayJson(reply.bytes));
    case Reply::Kind::Error:
        return runCallbackScript(error, reply.json.empty() ? "null" : reply.json, 0);
    }
    return {};
}

} // namespace pensly::bridge
