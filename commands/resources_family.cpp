#include "commands/resources_family.h"

namespace pensly::commands {

bridge::CommandFamily resourcesFamily(bridge::Resources& resources) {
    return {"resources",
            {{"close", [&resources](bridge::Invocation& call) {
                  auto rid = call.args().u32("rid");
                  if (!rid) return call.reject(rid.error().message);
                  if (auto closed = resources.close(call.webviewLabel, call.windowLabel, *rid);
                      !closed)
                      call.reject(closed.error().message);
                  else
                      call.resolve(nullptr);
              }}}};
}

} // namespace pensly::commands
