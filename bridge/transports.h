#pragma once
// The two ways a page's call reaches the dispatcher. They share the record
// of the calls carried out from the scheme, so that a copy the page resends
// by the message handler gets the first call's reply.
#include "bridge/call_record.h"
#include "bridge/dispatcher.h"
#include "bridge/message_transport.h"
#include "bridge/scheme_transport.h"

#include <memory>
#include <string>

namespace pensly::bridge {

struct Transports {
    Transports(Dispatcher& dispatcher, const std::string& bridgeKey)
        : scheme(dispatcher, bridgeKey, calls), message(dispatcher, bridgeKey, calls) {}

    // Made first: both transports hold it.
    const std::shared_ptr<CallRecord> calls = std::make_shared<CallRecord>();
    SchemeTransport scheme;
    MessageTransport message;
};

} // namespace pensly::bridge
