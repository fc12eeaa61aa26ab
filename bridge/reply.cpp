/*
 * Builds an error reply whose value is the message encoded as a JSON string.
 */
#include "bridge/reply.h"

#include "base/json_text.h"

namespace pensly::bridge {

Reply Reply::ofError(const std::string& message) {
    return ofErrorJson(dumpJson(nlohmann::json(message)));
}

} // namespace pensly::bridge
