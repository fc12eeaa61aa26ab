#pragma once
// Everything start-up materialises once from the compiled settings.
#include "base/result.h"
#include "config/shell_config.h"
#include "platform/types.h"

#include <memory>
#include <string>
#include <vector>

namespace pensly::bridge {
class CommandGrantTable;
}

namespace pensly::app {

struct LaunchContext {
    config::ShellConfig config;
    config::PackageFacts packageFacts;
    platform::RgbaImage defaultWindowIcon;
    std::string bridgePattern;
    std::shared_ptr<const bridge::CommandGrantTable> grantTable;
};

// Builds the context from the settings embedded in this build.
Result<LaunchContext> buildLaunchContext();
// The same from given settings texts (tests use it).
Result<LaunchContext> buildLaunchContext(std::string_view shellSettings,
                                         std::string_view packageSettings);

} // namespace pensly::app
