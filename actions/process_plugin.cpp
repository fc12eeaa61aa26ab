#include "actions/process_plugin.h"

namespace pensly::actions {

bool processCommand(const std::string& command, bridge::Invocation& call) {
    if (command == "exit") {
        auto code = call.args().i32("code");
        if (!code) {
            call.reject(code.error().message);
            return true;
        }
        call.host->exit(*code);
        call.resolve(nullptr);
        return true;
    }
    if (command == "restart") {
        // When the loop is already gone this relaunches at once and never
        // returns, so no reply is sent.
        call.host->restart();
        call.resolve(nullptr);
        return true;
    }
    return false;
}

} // namespace pensly::actions
