#include "actions/process_family.h"

namespace pensly::actions {

bridge::CommandFamily processFamily() {
    return {"process",
            {
                {"exit",
                 [](bridge::Invocation& call) -> Result<bridge::Answer> {
                     PENSLY_TRY_ASSIGN(auto code, call.args().i32("code"));
                     call.host->exit(code);
                     return nullptr;
                 }},
                // Answers once the new instance has started; when it cannot
                // be, rejects with the reason and the application goes on.
                // When the loop is already gone this ends at once and never
                // returns, so no reply is sent.
                {"restart",
                 [](bridge::Invocation& call) -> Result<bridge::Answer> {
                     PENSLY_TRY(call.host->restart());
                     return nullptr;
                 }},
            }};
}

} // namespace pensly::actions
