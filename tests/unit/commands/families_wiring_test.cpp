// The app, window and webview families as the application registers them,
// called through the dispatcher with the product's grants, on a running
// (headless) event loop.
#include "app/app_shell.h"
#include "app/launch_context.h"
#include "app/plugins.h"
#include "bridge/dispatcher.h"
#include "bridge/protocol.h"
#include "platform/headless/headless.h"
#include "tests/unit/app/shell_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

namespace pensly::app {
namespace {

// The same key is given to shellBuilder and placed in every request's key field.
constexpr const char* kKey = "01234567890123456789";

// Every command is dispatched from "main" once the shell is ready. Replies are stored under the
// mutex, since a responder runs on whichever thread answers. run returns only after the last
// expected reply calls app.exit(0).
TEST(FamiliesWiring, GrantedCommandsAnswerAndUnservedOnesAreNotFound) {
    // Command -> the reply as "ok <json>" or "error <json>".
    const std::map<std::string, std::string> expected{
        {"plugin:app|name", R"(ok "Pensly")"},
        {"plugin:app|version", R"(ok "0.1.0")"},
        {"plugin:app|bundle_type", R"(ok "app")"},
        {"plugin:app|supports_multiple_windows", "ok true"},
        {"plugin:app|webkit_version", R"(ok "2.50.0")"},
        {"plugin:app|register_listener", R"(error "Command register_listener not found")"},
        {"plugin:app|remove_listener", R"(error "Command remove_listener not found")"},
        {"plugin:window|activity_name", R"(error "Command activity_name not found")"},
        {"plugin:window|scene_identifier", R"(error "Command scene_identifier not found")"},
        {"plugin:webview|internal_toggle_devtools",
         R"(error "Command internal_toggle_devtools not found")"},
        {"plugin:window|inner_size", R"(ok {"width":1280,"height":840})"},
        {"plugin:window|get_all_windows", R"(ok ["main"])"},
        {"plugin:webview|get_all_webviews", R"(ok [{"windowLabel":"main","label":"main"}])"},
        {"plugin:window|is_maximized", "ok false"},
    };

    std::mutex mutex;
    std::map<std::string, std::string> replies;
    auto builder = shellBuilder(kKey);
    // readyDriver's callback receives the running shell, and all the requests are sent from inside
    // it.
    builder.plugins.add(readyDriver([&](AppShell& app) {
        for (const auto& [command, _] : expected) {
            bridge::BridgeRequest request;
            request.command = command;
            request.key = kKey;
            // The caller URL is the application's own base URL, the one the shell's grants are
            // checked against.
            request.callerUrl = app.context().config.applicationBaseUrl();
            auto responder = std::make_shared<bridge::Responder>(
                [&, command = command, &app = app](bridge::Reply reply) {
                    std::lock_guard lock(mutex);
                    replies[command] =
                        (reply.kind == bridge::Reply::Kind::Error ? "error " : "ok ") + reply.json;
                    // Exit happens when the map holds as many replies as are expected. A command
                    // answering twice overwrites its entry rather than adding to the count.
                    if (replies.size() == expected.size()) app.exit(0);
                });
            app.dispatcher().dispatch(std::move(request), "main", "main", responder);
        }
    }));
    auto app = AppShell::build(std::move(builder), buildLaunchContext().value(),
                               std::make_unique<platform::headless::HeadlessBackend>())
                   .value();
    ASSERT_EQ(app->run(), 0);
    // Comparing the whole map shows any missing reply and any reply differing from the table.
    EXPECT_EQ(replies, expected);
}

// Plugin name -> the commands its permission manifest in config/permissions
// lists.
std::map<std::string, std::set<std::string>> manifestCommands() {
    std::map<std::string, std::set<std::string>> out;
    for (const auto& entry :
         std::filesystem::directory_iterator(PENSLY_SOURCE_DIR "/config/permissions")) {
        // json::parse throws on a malformed manifest, which fails the test rather than skipping
        // the file.
        std::ifstream file(entry.path());
        auto manifest = nlohmann::json::parse(file);
        // Files without a "plugin" key name no family and are skipped.
        if (!manifest.contains("plugin")) continue;
        // Manifests naming the same plugin merge their commands into one set.
        auto& commands = out[manifest["plugin"].get<std::string>()];
        for (const auto& command : manifest["commands"])
            commands.insert(command.get<std::string>());
    }
    return out;
}

// The shell, process and updater plugins are added so their families are registered and checked as
// well.
TEST(FamiliesWiring, EveryFamilyTableIsCoveredByItsPermissionManifest) {
    auto builder = shellBuilder(kKey);
    builder.plugins.add(shellPlugin());
    builder.plugins.add(processPlugin());
    builder.plugins.add(updaterPlugin());
    auto app = AppShell::build(std::move(builder), buildLaunchContext().value(),
                               std::make_unique<platform::headless::HeadlessBackend>())
                   .value();
    const auto manifests = manifestCommands();
    std::set<std::string> families;
    for (const auto& family : app->dispatcher().families()) {
        if (family == bridge::kChannelFamily) continue; // the bridge's own transport
        families.insert(family);
        SCOPED_TRACE(family);
        auto manifest = manifests.find(family);
        // An ASSERT inside the loop ends the whole test at the first family without a manifest,
        // and SCOPED_TRACE names that family.
        ASSERT_NE(manifest, manifests.end()) << "no permission manifest names this family";
        auto commands = app->dispatcher().commandsOf(family);
        EXPECT_FALSE(commands.empty());
        // A command is only checked for being listed; commands a manifest lists that no table
        // serves are not looked at.
        for (const auto& command : commands)
            EXPECT_TRUE(manifest->second.contains(command))
                << command << " is served but has no permission";
    }
    // The exact set of families: adding a family means adding it here and giving it a manifest.
    EXPECT_EQ(families,
              (std::set<std::string>{"app", "event", "image", "menu", "path", "process",
                                     "resources", "shell", "updater", "webview", "window"}));
}

} // namespace
} // namespace pensly::app
