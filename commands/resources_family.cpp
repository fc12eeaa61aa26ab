#include "commands/resources_family.h"

namespace pensly::commands {

bridge::CommandHandler resourcesFamily(bridge::Resources& resources) {
    return [&resources](const std::string& command, bridge::Invocation& call) {
        if (command != "close") return false;
        auto rid = call.args().u32("rid");
        if (!rid) {
            call.reject(rid.error().message);
            return true;
        }
        if (auto closed = resources.close(call.webviewLabel, call.windowLabel, *rid); !closed)
            call.reject(closed.error().message);
        else
            call.resolve(nullptr);
        return true;
    };
}

} // namespace pensly::commands
