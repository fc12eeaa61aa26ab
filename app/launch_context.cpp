/*
 * Builds the launch context from the shell and package settings texts and fails on the first bad
 * part, in this order: the shell config, the package facts, the package version, then the grant
 * table.
 */
#include "app/launch_context.h"

#include "base/semver.h"
#include "bridge/grants.h"

#include <embedded/pensly_icon.h>
#include <fmt/format.h>

namespace pensly::app {

namespace {
platform::RgbaImage defaultIcon() {
    auto rgba = embedded::icons::icon32_rgba();
    return {32, 32, std::vector<std::uint8_t>(rgba.begin(), rgba.end())};
}
} // namespace

Result<LaunchContext> buildLaunchContext(std::string_view shellSettings,
                                         std::string_view packageSettings) {
    LaunchContext context;
    PENSLY_TRY_ASSIGN(context.config, config::materializeShellConfig(shellSettings));

    PENSLY_TRY_ASSIGN(context.packageFacts, config::materializePackageFacts(packageSettings));
    // The version must parse as a semantic version, but only the check is kept; the string stays
    // as written.
    if (auto version = Version::parse(context.packageFacts.version); !version)
        return fail(fmt::format("package version `{}`: {}", context.packageFacts.version,
                                version.error().message));

    // Capabilities are compiled against the origin of the application base URL.
    PENSLY_TRY_ASSIGN(auto grants,
                      bridge::compileGrantTable(context.config.security.capabilities,
                                                context.config.applicationBaseUrl().origin()));
    // Held const and behind a shared pointer, so readers share the one compiled table.
    context.grantTable = std::make_shared<const bridge::CommandGrantTable>(std::move(grants));

    context.bridgePattern = context.config.security.pattern;
    context.defaultWindowIcon = defaultIcon();
    return context;
}

Result<LaunchContext> buildLaunchContext() {
    return buildLaunchContext(config::embeddedShellSettings(), config::embeddedPackageSettings());
}

} // namespace pensly::app
