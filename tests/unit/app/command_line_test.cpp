// The command line: no arguments runs; --version, --help and the update's
// --preflight answer; anything else is a usage error (status 2).
#include "app/command_line.h"
#include "app/startup.h"

#include <gtest/gtest.h>

namespace pensly::app {
namespace {

// Each case pairs an argument vector with the mode expected or, when mode is empty, the exact
// usage message; the first element is taken as the program name and is echoed in both message
// lines, as the full-path case shows.
TEST(CommandLine, ReadsTheKnownFormsAndRefusesTheRest) {
    const struct {
        std::vector<std::string> args;
        std::optional<LaunchMode> mode;
        const char* error;
    } cases[] = {
        {{"pensly"}, LaunchMode::Run, nullptr},
        {{}, LaunchMode::Run, nullptr},
        {{"pensly", "--version"}, LaunchMode::Version, nullptr},
        {{"pensly", "-V"}, LaunchMode::Version, nullptr},
        {{"pensly", "--help"}, LaunchMode::Help, nullptr},
        {{"pensly", "-h"}, LaunchMode::Help, nullptr},
        {{"pensly", "--preflight"}, LaunchMode::Preflight, nullptr},
        {{"pensly", "--verbose"},
         std::nullopt,
         "pensly: unknown option '--verbose'\nTry 'pensly --help' for more information."},
        {{"/opt/Pensly/bin/pensly", "-x"},
         std::nullopt,
         "/opt/Pensly/bin/pensly: unknown option '-x'\nTry '/opt/Pensly/bin/pensly --help' for "
         "more information."},
        {{"pensly", "notes.txt"},
         std::nullopt,
         "pensly: unexpected argument 'notes.txt'\nTry 'pensly --help' for more information."},
        {{"pensly", "--version", "--help"},
         std::nullopt,
         "pensly: '--version' takes no further arguments\nTry 'pensly --help' for more "
         "information."},
    };
    for (const auto& c : cases) {
        auto got = readCommandLine(c.args);
        // Labels failures by the first argument, or "(none)" when there is none, so the
        // empty-vector case never indexes past its end.
        std::string shown = c.args.size() > 1 ? c.args[1] : "(none)";
        if (c.mode) {
            // gtest evaluates the streamed message only when the assertion fails, so error() is
            // read only when got actually holds an error.
            ASSERT_TRUE(got) << shown << ": " << got.error().message;
            EXPECT_EQ(*got, *c.mode) << shown;
        } else {
            ASSERT_FALSE(got) << shown;
            // A refused command line must carry the whole two-line message, whose second line
            // points at --help under the same program name.
            EXPECT_EQ(got.error().message, c.error) << shown;
        }
    }
    EXPECT_EQ(kUsageStatus, 2);
}

TEST(CommandLine, VersionAndHelpTexts) {
    EXPECT_EQ(versionText("Pensly", "0.1.0"), "Pensly 0.1.0\n");
    auto help = helpText("pensly", "Pensly");
    EXPECT_TRUE(help.starts_with("Usage: pensly [--version | --help]\n")) << help;
    EXPECT_NE(help.find("--version"), std::string::npos);
    // --preflight is accepted by readCommandLine, yet the help text must not mention it.
    EXPECT_EQ(help.find("--preflight"), std::string::npos) << "the update's check stays hidden";
}

// The answers come before any display is opened: the backend is never made.
TEST(CommandLine, AnswersWithoutABackend) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char* out;
        const char* errStart;
    } cases[] = {
        {{"pensly", "--version"}, 0, "Pensly 0.1.0\n", ""},
        {{"pensly", "--preflight"}, 0, "0.1.0\n", ""},
        {{"pensly", "--bogus"}, 2, "", "pensly: unknown option '--bogus'\n"},
    };
    for (const auto& c : cases) {
        // Set only if runShell calls the backend factory; it must stay false because these answers
        // are given before any display is needed.
        bool made = false;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int status = runShell(c.args, [&]() -> Result<std::unique_ptr<platform::Backend>> {
            made = true;
            return fail("no display here");
        });
        std::string out = ::testing::internal::GetCapturedStdout();
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status) << c.args[1];
        EXPECT_EQ(out, c.out) << c.args[1];
        // Only the start of stderr is compared, since the unknown-option message goes on with the
        // line pointing at --help; a preflight answers with the bare version on stdout.
        EXPECT_TRUE(err.starts_with(c.errStart)) << c.args[1] << ": " << err;
        EXPECT_FALSE(made) << c.args[1];
    }
}

} // namespace
} // namespace pensly::app
