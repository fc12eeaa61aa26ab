/*
 * Registers the "resources" family's one command, "close", which releases the numbered resource
 * within the calling webview and window and answers null.
 */
#include "commands/resources_family.h"

namespace pensly::commands {

bridge::CommandFamily resourcesFamily(bridge::Resources& resources) {
    return {"resources",
            {{"close", [&resources](bridge::Invocation& call) -> Result<bridge::Answer> {
                  PENSLY_TRY_ASSIGN(auto rid, call.args().u32("rid"));
                  PENSLY_TRY(resources.close(call.webviewLabel, call.windowLabel, rid));
                  return nullptr;
              }}}};
}

} // namespace pensly::commands
