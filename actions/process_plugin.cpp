#include "actions/process_plugin.h"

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
                // When the loop is already gone this relaunches at once and
                // never returns, so no reply is sent.
                {"restart",
                 [](bridge::Invocation& call) {
                     call.host->restart();
                     call.resolve(nullptr);
                 }},
            }};
}

} // namespace pensly::actions
