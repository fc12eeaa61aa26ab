#pragma once
// A page's call as the native side sees it, whichever transport carried it.
#include "base/url.h"
#include "platform/types.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace pensly::bridge {

using Body = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// "plugin:<family>|<command>" split; ofFamily false for application commands.
struct SplitName {
    bool ofFamily = false;
    std::string family;
    std::string command;
};
SplitName splitCommandName(const std::string& name);

// Whether the caller may make the call: decided once, from the call's name
// and its caller alone (so before its body is read), and carried with the
// call to the router. A call nobody has admitted is refused.
struct Admission {
    SplitName name;
    bool granted = false;
};

struct BridgeRequest {
    std::string command; // percent-decoded CommandName
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
    url::Url callerUrl;
    Body body = nlohmann::json::object();
    platform::Headers headers;
    std::string key;
    // Message handler only: the page sends this call again after its scheme
    // request failed, perhaps after the shell saw it (see CallRecord).
    bool resent = false;
    // Message handler only: a small call sent there by choice rather than
    // after a failure of the scheme. It is attributed to the origin and
    // answered with the values the scheme would give.
    bool small = false;
    Admission admission;
};

// A call that carried a wrong key is dropped unanswered; the log says so
// without naming either key.
void logWrongKey();

} // namespace pensly::bridge
