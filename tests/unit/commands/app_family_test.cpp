// The app family's facts and the package-kind marker.
#include "commands/app_family.h"

#include "base/executable.h"
#include "tests/unit/bridge/fake_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pensly::commands {
namespace {

using nlohmann::json;

// The handler is built from four facts: name, version, identifier and engine version. bundle_type
// answers "app" and supports_multiple_windows answers true, and neither value is among the facts
// passed in.
TEST(AppFamily, AnswersTheApplicationFactsAtOnce) {
    bridge::testing::FakeHost host;
    auto handler =
        bridge::handlerOf(appFamily({"Pensly", "0.1.0", "app.pensly.desktop", "2.50.6"}));
    struct Case {
        const char* command;
        const char* reply;
    };
    const Case cases[] = {
        {"version", R"(ok "0.1.0")"},         {"name", R"(ok "Pensly")"},
        {"webkit_version", R"(ok "2.50.6")"}, {"identifier", R"(ok "app.pensly.desktop")"},
        {"bundle_type", R"(ok "app")"},       {"supports_multiple_windows", "ok true"},
    };
    for (const auto& c : cases) {
        // Arguments are not read, whatever they are.
        auto out = bridge::testing::invokeWithBody(handler, host, c.command,
                                                   bridge::Body(std::vector<std::uint8_t>{9}));
        // Both handled and the reply text are checked, and each failure message names the command,
        // so a failing case can be told apart from the others in the table.
        EXPECT_TRUE(out.handled) << c.command;
        EXPECT_EQ(out.text(), c.reply) << c.command;
    }
    // Answered where the call was dispatched, with no task and no main-thread trip.
    EXPECT_EQ(host.pendingTasks(), 0u);
    EXPECT_EQ(host.mainThreadTasks, 0);
}

// The empty name and commands outside the family's table leave handled false and send no reply.
// The wiring test shows the dispatcher then answering such a command with "Command … not found".
TEST(AppFamily, ListenerCommandsAreNotServed) {
    bridge::testing::FakeHost host;
    auto handler =
        bridge::handlerOf(appFamily({"Pensly", "0.1.0", "app.pensly.desktop", "2.50.6"}));
    for (const char* command : {"register_listener", "remove_listener", "app_show", "app_hide",
                                "default_window_icon", "set_app_theme", "gtk_version", ""}) {
        auto out = bridge::testing::invoke(handler, host, command, json::object());
        EXPECT_FALSE(out.handled) << command;
        EXPECT_FALSE(out.reply) << command;
    }
}

// A marker is the prefix followed by a three-character code. Only the five exact uppercase codes
// map to a kind. Anything else falls back to "app": lowercase, an unknown code, two or four
// characters, three bytes ending in a NUL, a different prefix, or an empty string.
TEST(BundleTypeMarker, TheCodeAfterThePrefixSelectsThePackageKind) {
    const std::string prefix(kBundleTypeMarkerPrefix);
    struct Case {
        std::string marker;
        const char* kind;
    };
    const Case cases[] = {
        {prefix + "DEB", "deb"},
        {prefix + "RPM", "rpm"},
        {prefix + "APP", "appimage"},
        {prefix + "MSI", "msi"},
        {prefix + "NSS", "nsis"},
        {prefix + std::string(kBundleTypeUnpackaged), "app"},
        {prefix + "deb", "app"},
        {prefix + "DMG", "app"},
        {prefix + "DE", "app"},
        {prefix + "DEBX", "app"},
        {prefix + std::string("DE\0", 3), "app"},
        {"__PENSLY_BUNDLE_MARKER_XDEB", "app"},
        {"", "app"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bundleTypeFromMarker(c.marker), c.kind) << c.marker;
    // Pins the combined length of the prefix and the unpackaged code at 27 bytes. The next test
    // rewrites three bytes in place inside the executable, so a change to either constant's length
    // shows up here first.
    EXPECT_EQ(kBundleTypeMarkerPrefix.size() + kBundleTypeUnpackaged.size(), 27u);
}

// Opens the file in binary mode, so the image stays byte-exact for the in-place rewrite that
// follows.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Run by the test below in a rewritten copy of this program.
TEST(BundleTypeMarker, ThisBuildReadsItsEmbeddedMarker) {
    // The variable is unset in a normal run, so the test expects "app". The test below sets it to
    // "rpm" only when it runs the rewritten copy.
    const char* expected = std::getenv("PENSLY_EXPECTED_BUNDLE_TYPE");
    EXPECT_EQ(bundleType(), expected ? expected : "app");
}

TEST(BundleTypeMarker, APackagingStepCanRewriteItInTheExecutable) {
    // Inside the copy the variable is set, so this test skips there rather than making a copy of
    // its own.
    if (std::getenv("PENSLY_EXPECTED_BUNDLE_TYPE")) GTEST_SKIP() << "inside the rewritten copy";
    // The search string is the marker as it is compiled in: the prefix followed by the unpackaged
    // code.
    const std::string marker =
        std::string(kBundleTypeMarkerPrefix) + std::string(kBundleTypeUnpackaged);
    auto self = resolvedExecutablePath();
    ASSERT_TRUE(self) << self.error().message;
    std::string image = readFile(*self);
    std::size_t found = 0;
    // Every occurrence is patched. Each new search starts one byte past the last hit, and three
    // code bytes are replaced by the three bytes "RPM", so the image size and every offset stay
    // unchanged.
    for (auto at = image.find(marker); at != std::string::npos; at = image.find(marker, at + 1)) {
        image.replace(at + kBundleTypeMarkerPrefix.size(), 3, "RPM");
        ++found;
    }
    // With no hit the copy would be identical to this program, and its answer would prove nothing.
    ASSERT_GE(found, 1u) << "the marker is not in the executable as built";

    // A directory named after the process id keeps test processes running at the same time from
    // writing the same copy.
    auto dir =
        std::filesystem::temp_directory_path() / ("pensly-marker-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto copy = dir / "packaged";
    {
        std::ofstream out(copy, std::ios::binary);
        out.write(image.data(), static_cast<std::streamsize>(image.size()));
    }
    // owner_all replaces the new file's mode with read, write and execute for the owner, so the
    // copy can be started.
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
#if defined(__APPLE__)
    // On a Mac the packaging step signs what it changed (ad hoc here): Apple
    // silicon runs no program whose pages differ from its signature.
    ASSERT_EQ(
        std::system(("codesign --force --sign - '" + copy.string() + "' >/dev/null 2>&1").c_str()),
        0)
        << "codesign failed";
#endif
    // The variable tells the copy's test to expect "rpm", and the filter runs only that test.
    // stderr is merged into the pipe, so any failure output ends up in the assertion message.
    std::string command = "PENSLY_EXPECTED_BUNDLE_TYPE=rpm '" + copy.string() +
                          "' --gtest_filter=BundleTypeMarker.ThisBuildReadsItsEmbeddedMarker "
                          "2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    // fread returns 0 at end of file or on error, which ends the loop. The collected output is
    // kept only for the failure messages below.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    // pclose returns the shell's wait status. The directory is removed before the assertions, so a
    // failed assertion does not leave the copy behind.
    int status = ::pclose(pipe);
    std::filesystem::remove_all(dir);
    // WIFEXITED is false when the copy was ended by a signal rather than exiting, for example if
    // the system refused to run the modified image.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the rewritten copy did not answer rpm:\n" << output;
    // A filter that names no test (a renamed test) would pass having run nothing.
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos)
        << "the rewritten copy did not run exactly its one test:\n"
        << output;
}

} // namespace
} // namespace pensly::commands
