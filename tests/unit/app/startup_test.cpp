// Start-up pieces: the bridge key, the large-stack context thread, the
// materialised settings, and the start-up failures that end with status 101.
#include "app/bridge_key.h"
#include "app/context_thread.h"
#include "app/launch_context.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "base/z85.h"
#include "bridge/grants.h"
#include "platform/headless/headless.h"

#include <gtest/gtest.h>

#include <pthread.h>

namespace pensly::app {
namespace {

// Every four input bytes become five characters, so eight bytes give ten characters and four bytes
// give five; three bytes are not a multiple of four, and encode() returns no value.
TEST(Z85, EncodesTheReferenceVector) {
    const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85::encode(hello).value(), "HelloWorld");
    const std::uint8_t zeros[4] = {};
    EXPECT_EQ(z85::encode(zeros).value(), "00000");
    const std::uint8_t ones[4] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(z85::encode(ones).value(), "%nSc0");
    const std::uint8_t odd[3] = {};
    EXPECT_FALSE(z85::encode(odd).has_value());
}

TEST(BridgeKey, IsTwentyZ85CharactersAndDiffersPerLaunch) {
    // Each call makes a fresh key, so two calls in a row must differ; 20 Z85 characters encode 16
    // bytes, at four bytes per five characters.
    auto first = makeBridgeKey().value();
    auto second = makeBridgeKey().value();
    EXPECT_EQ(first.size(), 20u);
    EXPECT_EQ(first.find_first_not_of(z85::alphabet), std::string::npos);
    EXPECT_NE(first, second);
}

TEST(ContextThread, RunsTheJobOnANamedThreadWithAnEightMebibyteStack) {
    // Both values are filled in from inside the job, so they describe the thread that
    // runOnLargeStackThread created.
    std::size_t stack = 0;
    char name[32] = {};
    auto ran = runOnLargeStackThread("gen-context", [&] {
#if defined(__APPLE__)
        stack = pthread_get_stacksize_np(pthread_self());
#else
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
#endif
        // Reads back the thread name, which was set from runOnLargeStackThread's first argument.
        pthread_getname_np(pthread_self(), name, sizeof name);
    });
    ASSERT_TRUE(ran.has_value());
    // 8 * 1024 * 1024 = 8,388,608 bytes.
    EXPECT_EQ(stack, 8u * 1024 * 1024);
    EXPECT_STREQ(name, "gen-context");
}

TEST(ContextThread, ReportsAThreadThatCannotStart) {
    // A stack size below the system minimum makes the thread fail to start.
    auto ran = runOnLargeStackThread("x", [] {}, 1);
    // The failed start is returned as an error value whose message begins with this fixed prefix.
    ASSERT_FALSE(ran.has_value());
    EXPECT_TRUE(ran.error().message.starts_with("unable to create thread with 8MiB stack"));
}

TEST(LaunchContext, MaterialisesTheEmbeddedSettings) {
    // Called without arguments, buildLaunchContext reads the settings embedded in this build.
    auto context = buildLaunchContext().value();
    const auto& config = context.config;
    EXPECT_EQ(config.productName, "Pensly");
    EXPECT_EQ(config.version, "0.1.0");
    ASSERT_EQ(config.windows.size(), 1u);
    const auto& w = config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.title, "Pensly");
    EXPECT_EQ(w.width, 1280);
    EXPECT_EQ(w.height, 840);
    EXPECT_EQ(w.minWidth, 900);
    EXPECT_EQ(w.minHeight, 600);
    EXPECT_FALSE(w.maxWidth.has_value());
    ASSERT_TRUE(config.baseUrl.has_value());
    EXPECT_EQ(config.baseUrl->pathname(), "/");
    // The window URL is the production base URL's origin plus /notes, never the development
    // server's address.
    EXPECT_EQ(w.url, config.baseUrl->origin() + "/notes");
    EXPECT_EQ(config.developmentUrl->href(), "http://localhost:3001/notes");
    // The development server and the inspector belong to the development
    // shell only.
    EXPECT_NE(w.url, config.developmentUrl->href());
    EXPECT_FALSE(w.devtools);
    EXPECT_FALSE(config.security.freezeObjectPrototype);
    EXPECT_EQ(context.bridgePattern, "brownfield");
    EXPECT_FALSE(config.plugins.contains("shell"));
    const auto& updater = config.plugins.at("updater");
    EXPECT_EQ(updater.at("endpoints").size(), 1u);
    EXPECT_TRUE(updater.contains("active") && updater.contains("dialog"));
    EXPECT_EQ(context.packageFacts.name, "Pensly");
    EXPECT_EQ(context.packageFacts.version, "0.1.0");
    EXPECT_EQ(context.packageFacts.packageName, "pensly-desktop");
    EXPECT_EQ(context.defaultWindowIcon.width, 32u);
    // A 32×32 icon at four bytes per pixel: 32 * 32 * 4 = 4096 bytes.
    EXPECT_EQ(context.defaultWindowIcon.rgba.size(), 4096u);
    ASSERT_TRUE(context.grantTable);
    EXPECT_EQ(context.grantTable->allowed().size(), 101u);
}

TEST(LaunchContext, RefusesSettingsThatDoNotMaterialise) {
    const std::string package = R"({"name":"P","version":"0.1.0","authors":"P",
        "description":"d","packageName":"p"})";
    struct Case {
        const char* name;
        std::string shell;
        std::string package;
    };
    // The package text is valid everywhere except in the bad-version case, and each shell text
    // carries an identifier, so each case fails for the single reason its name gives.
    const Case cases[] = {
        {"not json", "{", package},
        {"bad base url", R"({"identifier":"a.b","baseUrl":"not a url"})", package},
        {"bad window url", R"({"identifier":"a.b","windows":[{"label":"main","url":"https://"}]})",
         package},
        {"bad version", R"({"identifier":"a.b"})",
         R"({"name":"P","version":"1.0","authors":"P","description":"d","packageName":"p"})"},
        {"bad permission", R"({"identifier":"a.b","security":{"capabilities":[{"identifier":"c",
            "local":true,"windows":["main"],"permissions":["core:path:-bad"]}]}})",
         package},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Given explicit shell and package text, buildLaunchContext validates these instead of the
        // embedded settings, and it must refuse every one of the cases.
        auto context = buildLaunchContext(c.shell, c.package);
        EXPECT_FALSE(context.has_value());
    }
}

TEST(WindowUrl, ResolvesTheThreeFormsAndRefusesData) {
    config::ShellConfig config;
    config.baseUrl = url::parse("https://pensly.app/").value();
    struct Case {
        const char* input;
        const char* expected; // nullptr: refused
    };
    // Absolute URLs, custom schemes included, pass unchanged; relative paths resolve against the
    // base URL, with index.html mapping to the base itself; data: URLs are refused.
    const Case cases[] = {
        {"https://pensly.app/notes", "https://pensly.app/notes"},
        {"index.html", "https://pensly.app/"},
        {"settings/page.html", "https://pensly.app/settings/page.html"},
        {"pensly://localhost/x", "pensly://localhost/x"},
        {"data:text/html,hi", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto resolved = resolveWindowUrl(config, c.input);
        if (c.expected)
            EXPECT_EQ(resolved.value(), c.expected);
        else
            EXPECT_FALSE(resolved.has_value());
    }
}

// failNextWindow makes the next window creation fail with this message, which start-up writes to
// stderr after the "Failed to setup app: " prefix before ending with status 101.
std::unique_ptr<platform::Backend> failingWindowBackend() {
    auto backend = std::make_unique<platform::headless::HeadlessBackend>();
    backend->failNextWindow = "no display for you";
    return backend;
}

TEST(Startup, AWindowThatCannotBeCreatedEndsWithStatus101) {
    testing::internal::CaptureStderr();
    int status = runShell({"pensly"}, failingWindowBackend);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 101);
    EXPECT_EQ(err, "Failed to setup app: no display for you\n");
}

std::unique_ptr<platform::Backend> secondInstanceBackend() {
    auto backend = std::make_unique<platform::headless::HeadlessBackend>();
    // With another instance running, the launch hands off and ends with status 0 before making any
    // window, so the failing window set below is never reached.
    backend->anotherInstanceRuns = true;
    // Were a window attempted, the launch would end with 101.
    backend->failNextWindow = "a second instance made a window";
    return backend;
}

TEST(Startup, ASecondInstanceHandsOffAndEndsWithStatus0WithoutAWindow) {
    testing::internal::CaptureStderr();
    int status = runShell({"pensly"}, secondInstanceBackend);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err, "");
}

TEST(Startup, NoWindowingBackendEndsWithStatus101) {
    testing::internal::CaptureStderr();
    // A factory that returns a null backend ends the launch with status 101 and the general error
    // prefix on stderr.
    int status = runShell({"pensly"}, [] { return std::unique_ptr<platform::Backend>(); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 101);
    EXPECT_TRUE(err.starts_with("error while running the Pensly desktop shell: ")) << err;
}

} // namespace
} // namespace pensly::app
