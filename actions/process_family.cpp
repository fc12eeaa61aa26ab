#include "actions/process_family.h"

namespace pensly::actions {

bridge::CommandFamily processFamily() {
    return {"process",
            {
                {"exit",
                 [](bridge::Invocation& call) {
                     auto code = call.args().i32("code");
                     if (!code) return call.reject(code.error().message);
                     call.host->exit(*code);
                     call.resolve(nullptr);
                 }},
                // Answers once the new instance has started; when it cannot
                // be, rejects with the reason and the application goes on.
                // When the loop is already gone this ends at once and never
                // returns, so no reply is sent.
                {"restart",
                 [](bridge::Invocation& call) {
                     if (auto started = call.host->restart(); !started)
                         return call.reject(started.error().message);
                     call.resolve(nullptr);
                 }},
            }};
}

} // namespace pensly::actions
