#include "bridge/post_answer.h"

namespace pensly::bridge {

std::optional<std::string> postAnswer(const Reply& reply) {
    if (reply.kind == Reply::Kind::Raw) return std::nullopt;
    std::string text = reply.kind == Reply::Kind::Json ? "1" : "0";
    // An empty reply is null, as the scripts give it.
    text += reply.json.empty() ? "null" : reply.json;
    return text;
}

} // namespace pensly::bridge
