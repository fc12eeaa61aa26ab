// "plugin:resources|close" as the dispatcher calls it.
#include "commands/resources_family.h"

#include "tests/unit/bridge/fake_host.h"

#include <gtest/gtest.h>

namespace pensly::commands {
namespace {

// An empty resource type, just something the tables can hold and close.
struct Image : bridge::Resource {};

struct Outcome {
    bool ok = false;
    nlohmann::json value;
};

// Sends one close request with the given arguments through the resources family, as if it came
// from the named webview and window. It returns the outcome, or a default failed outcome if no
// reply arrived.
Outcome call(bridge::Resources& resources, nlohmann::json args, std::string webview = "main",
             std::string window = "main") {
    bridge::testing::FakeHost host;
    std::optional<bridge::Reply> reply;
    bridge::Invocation inv;
    inv.request.command = "plugin:resources|close";
    inv.request.body = std::move(args);
    inv.command = "close";
    inv.windowLabel = std::move(window);
    inv.webviewLabel = std::move(webview);
    inv.host = &host;
    // The responder captures the local reply by reference; that is valid because the handler
    // answers before this function returns.
    inv.responder = std::make_shared<bridge::Responder>([&](bridge::Reply r) { reply = r; });
    // The handler reports whether it took the command; the reply is checked right after, so the
    // responder must already have been called before the handler returns.
    EXPECT_TRUE(bridge::handlerOf(resourcesFamily(resources))("close", inv));
    EXPECT_TRUE(reply);
    if (!reply) return {};
    // Any reply kind other than Error counts as success, and the body text is parsed so the cases
    // can compare JSON values rather than strings.
    return {reply->kind != bridge::Reply::Kind::Error, nlohmann::json::parse(reply->json)};
}

TEST(ResourcesFamily, ClosesFromAnyLevelAndRefusesWhatNoTableHolds) {
    std::uint32_t next = 100;
    // The id generator starts at 100, so the three emplacements below get 100, 101 and 102. That
    // is why the repeated close of inApp reports id 102.
    bridge::Resources resources([&next] { return next++; });
    // One resource is stored at each level: the caller's webview, its window and the application.
    // This shows close finds an id in any of the three tables.
    auto inWebview = resources.webview("main")->emplace<Image>().value();
    auto inWindow = resources.window("main")->emplace<Image>().value();
    auto inApp = resources.application().emplace<Image>().value();

    struct Case {
        nlohmann::json args;
        bool ok;
        nlohmann::json value;
    };
    // The cases run in order against the same tables, so the second close of 102 fails because the
    // first one removed it. Id 7 was never issued. A missing key, a negative number and a string
    // each fail argument parsing before any table is searched.
    const std::vector<Case> cases = {
        {{{"rid", inWebview}}, true, nullptr},
        {{{"rid", inWindow}}, true, nullptr},
        {{{"rid", inApp}}, true, nullptr},
        {{{"rid", inApp}}, false, "The resource id 102 is invalid."},
        {{{"rid", 7}}, false, "The resource id 7 is invalid."},
        {nlohmann::json::object(), false,
         "invalid args `rid` for command `close`: command close missing required key rid"},
        {{{"rid", -1}},
         false,
         "invalid args `rid` for command `close`: invalid value: integer `-1`, expected u32"},
        {{{"rid", "1"}},
         false,
         "invalid args `rid` for command `close`: invalid type: string \"1\", expected u32"},
    };
    for (const auto& c : cases) {
        auto out = call(resources, c.args);
        EXPECT_EQ(out.ok, c.ok) << c.args;
        EXPECT_EQ(out.value, c.value) << c.args;
    }
}

// The family answers false for a command it does not serve. The invocation is left empty because
// no reply is expected.
TEST(ResourcesFamily, OnlyKnowsClose) {
    bridge::Resources resources;
    bridge::Invocation inv;
    EXPECT_FALSE(bridge::handlerOf(resourcesFamily(resources))("drop", inv));
}

} // namespace
} // namespace pensly::commands
