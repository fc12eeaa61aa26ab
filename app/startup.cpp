#include "app/startup.h"

#include "app/app_shell.h"
#include "app/bridge_key.h"
#include "app/context_thread.h"
#include "app/menu_setup.h"
#include "app/page_scripts.h"
#include "app/plugins.h"
#include "bridge/page_scripts.h"

#include <cstdio>

namespace pensly::app {

namespace {
int fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 101;
}
} // namespace

int runShell(std::vector<std::string> launchArguments, BackendFactory makeBackend,
             KeyHook keyHook) {
    auto key = makeBridgeKey();
    if (!key) return fatal("failed to draw the bridge key from the system: " + key.error().message);
    if (keyHook) keyHook(*key);

    AppBuilder builder;
    builder.bridgeKey = *key;
    auto bridgeScripts = bridge::renderBridgeScripts(*key);
    if (!bridgeScripts)
        return fatal("failed to render the bridge script: " + bridgeScripts.error().message);
    builder.bridgeScripts = std::move(*bridgeScripts);
    builder.launchArguments = std::move(launchArguments);
    builder.plugins.add(shellPlugin());
    builder.plugins.add(processPlugin());
    builder.plugins.add(updaterPlugin());
    builder.setupHook = menuSetupHook;

    std::optional<Result<LaunchContext>> context;
    auto started = runOnLargeStackThread("gen-context", [&] { context = buildLaunchContext(); });
    if (!started) return fatal(started.error().message);
    if (!*context)
        return fatal("failed to create the generated context: " + (*context).error().message);

    auto backend = makeBackend();
    if (!backend)
        return fatal("error while running the Pensly desktop shell: " + backend.error().message);
    // A second launch only brings the running instance's window forward.
    if (*backend && (*backend)->handOffToRunningInstance((**context).config.identifier)) return 0;
    auto app = AppShell::build(std::move(builder), std::move(**context), std::move(*backend));
    if (!app) return fatal("error while running the Pensly desktop shell: " + app.error().message);
    return (*app)->run();
}

} // namespace pensly::app
