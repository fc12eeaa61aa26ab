// The message-handler transport's reader: the frame address and the posted
// text, both page-controlled. Input: "<frame url>\n<message text>".
#include "bridge/message_transport.h"
#include "bridge/reply.h"
#include "tests/fuzz/fuzz_input.h"

using namespace pensly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parts = fuzz::split(fuzz::asText(data, size), '\n', 2);
    auto read = bridge::readMessageHandlerText(parts[0], parts[1]);
    if (auto* request = std::get_if<bridge::BridgeRequest>(&read)) {
        (void)bridge::splitCommandName(request->command);
        (void)request->callerUrl.origin();
    }
    return 0;
}
