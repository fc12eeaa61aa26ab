/*
 * Runs the process from command line to run loop. answerCommandLine first handles the modes that
 * print and exit; only the Run mode falls through. runShell then waits out a relaunching
 * predecessor and draws the bridge key. It fills an AppBuilder with the bridge scripts, arguments,
 * built-in families, the three plugins (shell, process, updater) and the menu hook, builds the
 * launch context, gets a backend and hands all of it to AppShell. Every start-up failure is
 * printed to stderr and ends the process with status 101 through fatal.
 */
#include "app/startup.h"

#include "actions/relaunch.h"
#include "app/app_shell.h"
#include "app/bridge_key.h"
#include "app/builtin_families.h"
#include "app/command_line.h"
#include "app/context_thread.h"
#include "app/menu_setup.h"
#include "app/plugins.h"
#include "app/webview_scripts.h"
#include "base/semver.h"
#include "bridge/page_scripts.h"
#include "update/preflight.h"

#include <cstdio>

namespace pensly::app {

namespace {
int fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    // 101 is the status of every start-up failure; a usage error returns kUsageStatus instead.
    return 101;
}
// The answers that need no display: the version, the usage, and the check an
// update runs on its unpacked copy, which materialises everything the
// program carries (settings, icon, grants, page scripts) as a start would.
// nullopt: go on and start.
std::optional<int> answerCommandLine(const std::vector<std::string>& arguments) {
    auto mode = readCommandLine(arguments);
    if (!mode) {
        std::fprintf(stderr, "%s\n", mode.error().message.c_str());
        return kUsageStatus;
    }
    // Run mode returns before any context is built, so runShell builds it only once.
    if (*mode == LaunchMode::Run) return std::nullopt;
    std::optional<Result<LaunchContext>> context;
    auto started = runOnLargeStackThread("gen-context", [&] { context = buildLaunchContext(); });
    if (!started) return fatal(started.error().message);
    // context is read only when the thread started; its Result then says whether building worked.
    if (!*context)
        return fatal("failed to create the generated context: " + (*context).error().message);
    const LaunchContext& launch = **context;
    // The product name falls back to the package name when the config has none.
    std::string name = launch.config.productName.value_or(launch.packageFacts.name);
    std::string text;
    if (*mode == LaunchMode::Version) {
        text = versionText(name, launch.packageFacts.version);
    } else if (*mode == LaunchMode::Help) {
        // With no arguments at all, the usage text names the program pensly.
        text = helpText(arguments.empty() ? "pensly" : arguments[0], name);
    } else {
        // The preflight answer is printed only after the key, the bridge script and the version
        // all succeed, so a copy that cannot produce them fails the check.
        auto key = makeBridgeKey();
        if (!key)
            return fatal("failed to draw the bridge key from the system: " + key.error().message);
        if (auto script = bridge::renderBridgeScripts(*key); !script)
            return fatal("failed to render the bridge script: " + script.error().message);
        auto version = Version::parse(launch.packageFacts.version);
        if (!version)
            return fatal("the package version is not a version: " + version.error().message);
        text = update::preflightAnswer(version->text());
    }
    std::fputs(text.c_str(), stdout);
    // A failed flush turns an answered mode into status 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int runShell(std::vector<std::string> launchArguments, BackendFactory makeBackend,
             KeyHook keyHook) {
    if (auto answered = answerCommandLine(launchArguments)) return *answered;
    // Started by a restart: the old instance is still ending.
    actions::waitForRelaunchingProcess();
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
    builder.builtInFamilies = registerBuiltInFamilies;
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
