// The loopback development server belongs to the development shell: built
// against the product's embedded settings (and, as development_origin_dev_test,
// against pensly-dev's), this checks who grants its pages anything. On a
// shared machine any local user can listen on that port, so the product
// must admit none of its calls.
#include "app/launch_context.h"
#include "bridge/grants.h"

#include <gtest/gtest.h>

namespace pensly::app {
namespace {

#ifdef PENSLY_DEVELOPMENT_SHELL
constexpr bool kDevelopmentShell = true;
#else
constexpr bool kDevelopmentShell = false;
#endif

TEST(DevelopmentOrigin, IsGrantedOnlyByTheDevelopmentShell) {
    auto context = buildLaunchContext();
    ASSERT_TRUE(context) << context.error().message;
    // The settings linked in are the ones this build claims.
    EXPECT_EQ(context->config.identifier.ends_with(".dev"), kDevelopmentShell);
    ASSERT_TRUE(context->grantTable);
    bridge::OriginRules rules{context->config.applicationBaseUrl(), {}};
    for (const char* address : {"http://localhost:3001/notes", "http://localhost:3001/"}) {
        auto caller = url::parse(address);
        ASSERT_TRUE(caller);
        auto origin = bridge::decideOrigin(*caller, rules);
        EXPECT_EQ(origin.local, kDevelopmentShell) << address;
        for (const char* command :
             {"plugin:process|exit", "plugin:window|close", "plugin:window|minimize",
              "plugin:shell|open", "plugin:event|listen", "plugin:app|version"}) {
            auto grants = context->grantTable->lookup(command, "main", "main", origin);
            EXPECT_EQ(grants.has_value(), kDevelopmentShell) << command << " from " << address;
        }
    }
}

TEST(DevelopmentOrigin, OtherLoopbackPortsAreNeverGranted) {
    auto context = buildLaunchContext();
    ASSERT_TRUE(context) << context.error().message;
    bridge::OriginRules rules{context->config.applicationBaseUrl(), {}};
    auto origin = bridge::decideOrigin(*url::parse("http://localhost:3002/notes"), rules);
    EXPECT_FALSE(context->grantTable->lookup("plugin:process|exit", "main", "main", origin));
}

} // namespace
} // namespace pensly::app
