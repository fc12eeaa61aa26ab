// A new document in the main webview starts clean: the page before it had
// taken over the close button, and once it is gone the close button closes
// the window again; the resources it held go with it.
#include "app/app_shell.h"
#include "app/launch_context.h"
#include "bridge/dispatcher.h"
#include "platform/headless/headless.h"
#include "tests/unit/app/shell_builder.h"

#include <gtest/gtest.h>

namespace pensly::app {
namespace {

constexpr const char* kKey = "01234567890123456789";

struct Kept : bridge::Resource {};

TEST(NewDocument, AfterAReloadTheCloseButtonClosesTheWindow) {
    platform::headless::HeadlessBackend* backend = nullptr;
    bool keptOpenByThePage = false;
    std::size_t resourcesAfterReload = 1;
    bool closed = false;
    auto builder = shellBuilder(kKey);
    builder.plugins.add(readyDriver([&](AppShell& app) {
        // The page subscribes to the close request through its window.
        bridge::BridgeRequest request;
        request.command = "plugin:event|listen";
        request.key = kKey;
        request.callerUrl = app.context().config.applicationBaseUrl();
        request.body = nlohmann::json{{"event", "shell://close-requested"},
                                      {"target", {{"kind", "Window"}, {"label", "main"}}},
                                      {"handler", 1}};
        auto subscribed = std::make_shared<bridge::Responder>([&](bridge::Reply reply) {
            ASSERT_EQ(reply.kind, bridge::Reply::Kind::Json) << reply.json;
            app.runOnMainThread([&] {
                auto* window = backend->windows.at(0);
                (void)app.resources().webview("main")->emplace<Kept>();
                window->requestClose();
                keptOpenByThePage = !window->destroyed;
                window->webview()->reload();
                resourcesAfterReload = app.resources().webview("main")->size();
                // The close button, with no page left that asked to decide.
                window->requestClose();
                closed = window->destroyed;
            });
        });
        app.dispatcher().dispatch(std::move(request), "main", "main", subscribed);
    }));
    auto owned = std::make_unique<platform::headless::HeadlessBackend>();
    backend = owned.get();
    auto app =
        AppShell::build(std::move(builder), buildLaunchContext().value(), std::move(owned)).value();
    EXPECT_EQ(app->run(), 0);
    EXPECT_TRUE(keptOpenByThePage);
    EXPECT_EQ(resourcesAfterReload, 0u);
    EXPECT_TRUE(closed);
}

} // namespace
} // namespace pensly::app
