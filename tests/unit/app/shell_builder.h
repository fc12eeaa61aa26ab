#pragma once
// Shells for the tests, built as start-up builds the product's: the built-in
// families first, then the plugins a test adds.
#include "app/app_shell.h"
#include "app/builtin_families.h"

#include <functional>
#include <string>
#include <utility>

namespace pensly::app {

inline constexpr const char* kTestBridgeKey = "01234567890123456789";

inline AppBuilder shellBuilder(std::string bridgeKey = kTestBridgeKey) {
    AppBuilder builder;
    builder.builtInFamilies = registerBuiltInFamilies;
    builder.bridgeKey = std::move(bridgeKey);
    return builder;
}

// A plugin that runs a test's steps once the shell is ready.
inline Plugin readyDriver(std::function<void(AppShell&)> steps) {
    Plugin driver;
    driver.family.name = "driver";
    driver.onRunEvent = [steps = std::move(steps)](AppShell& app, RunEvent& event) {
        if (event.kind == RunEvent::Kind::Ready) steps(app);
    };
    return driver;
}

} // namespace pensly::app
