// The check an unpacked update passes before it may replace the installed
// program: the version rules, and the new program run in its check mode
// (here small scripts and broken executables stand in for it).
#include "update/preflight.h"

#include "testing/update_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>

namespace pensly::update {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Dereferences the parse result unchecked, so callers pass only well-formed version text such as
// "0.1.0".
Version ver(const char* text) {
    return *Version::parse(text);
}

// Every refusal tested here carries this prefix, so the tables below hold only the reason that
// follows it.
std::string refused(const std::string& reason) {
    return "The update was refused: " + reason;
}

// With downgrades allowed an older version passes, but the running version itself is still
// refused. A pre-release counts as older than its release (0.1.0-rc.1 against 0.1.0), while build
// metadata is enough to set 0.1.0+build.2 apart from 0.1.0 when downgrades are allowed. Text that
// does not parse is refused with its own message.
TEST(PreflightVersions, OfferedVersionAgainstTheRunningOne) {
    const struct {
        const char* offered;
        const char* running;
        bool downgrades;
        const char* error; // nullptr: accepted
    } cases[] = {
        {"0.2.0", "0.1.0", false, nullptr},
        {"0.1.1-rc.1", "0.1.0", false, nullptr},
        {"0.1.0", "0.1.0", false, "version 0.1.0 is not newer than the running version 0.1.0"},
        {"0.0.9", "0.1.0", false, "version 0.0.9 is not newer than the running version 0.1.0"},
        {"0.1.0-rc.1", "0.1.0", false,
         "version 0.1.0-rc.1 is not newer than the running version 0.1.0"},
        {"0.0.9", "0.1.0", true, nullptr},
        {"0.1.0", "0.1.0", true, "version 0.1.0 is the running version"},
        {"0.1.0+build.2", "0.1.0", true, nullptr},
        {"v2", "0.1.0", false, "the offered version `v2` is not a version"},
    };
    for (const auto& c : cases) {
        auto got = checkOfferedVersion(c.offered, ver(c.running), c.downgrades);
        if (!c.error) {
            // gtest evaluates the streamed message only when the expectation fails, so got.error()
            // is read only on a failed result.
            EXPECT_TRUE(got) << c.offered << ": " << got.error().message;
        } else {
            // ASSERT ends this test on an unexpected success, before error() would be read from a
            // result that holds none.
            ASSERT_FALSE(got) << c.offered;
            EXPECT_EQ(got.error().message, refused(c.error)) << c.offered;
        }
    }
}

// Only the offered version followed by exactly one newline passes. A missing newline or a second
// line is refused, and the message then shows the first line, which is why 0.2.0 can appear on
// both sides. Empty or whitespace-only output counts as no answer.
TEST(PreflightVersions, TheAnswerMustBeExactlyTheOfferedVersion) {
    const struct {
        const char* answer;
        const char* error;
    } cases[] = {
        {"0.2.0\n", nullptr},
        {"0.1.0\n", "its program is version 0.1.0, not the offered version 0.2.0"},
        {"0.2.0-rc.1\n", "its program is version 0.2.0-rc.1, not the offered version 0.2.0"},
        {"0.2.0\nmore\n", "its program is version 0.2.0, not the offered version 0.2.0"},
        {"0.2.0", "its program is version 0.2.0, not the offered version 0.2.0"},
        {"", "its program did not report its version"},
        {"\n \n", "its program did not report its version"},
    };
    for (const auto& c : cases) {
        auto got = checkAnsweredVersion(c.answer, "0.2.0");
        if (!c.error) {
            EXPECT_TRUE(got) << c.answer;
        } else {
            ASSERT_FALSE(got) << c.answer;
            EXPECT_EQ(got.error().message, refused(c.error)) << c.answer;
        }
    }
}

class PreflightRun : public ::testing::Test {
protected:
    // Every call writes the same path, so each case replaces the previous program; the mode is
    // applied after writing, which lets 0644 produce a file that cannot be executed.
    fs::path program(const std::string& text, fs::perms mode = fs::perms(0755)) {
        fs::path p = dir_ / "bin" / "pensly";
        writeFile(p, text);
        fs::permissions(p, mode);
        return p;
    }
    Result<void> run(const fs::path& p, std::chrono::milliseconds timeout = 20s) {
        PreflightExpectation e;
        e.offeredVersion = "0.2.0";
        e.runningVersion = ver("0.1.0");
        e.timeout = timeout;
        return preflightRelease(dir_.path(), p, e);
    }
    TempDir dir_;
};

TEST_F(PreflightRun, AProgramThatAnswersTheOfferedVersionPasses) {
    // The check mode is asked for, with symbols bound at load and no display
    // or session bus to reach.
    auto p =
        program("#!/bin/sh\n[ \"$1\" = --preflight ] && [ \"$LD_BIND_NOW\" = 1 ] &&\n"
                "[ -z \"$DISPLAY$WAYLAND_DISPLAY$DBUS_SESSION_BUS_ADDRESS\" ] && echo 0.2.0\n");
    ::setenv("DISPLAY", ":99", 1);
    // DISPLAY is set only around this run, so the script's empty-variable check shows that
    // preflight cleared it from the program's environment; it is unset again so later tests do not
    // inherit it.
    auto got = run(p);
    ::unsetenv("DISPLAY");
    EXPECT_TRUE(got) << got.error().message;
}

TEST_F(PreflightRun, EveryFailureIsRefusedWithItsReason) {
    // A truncated executable: the start of a real one.
    std::string real = readFile("/bin/true");
    const struct {
        const char* name;
        std::string text;
        fs::perms mode;
        std::string error;
    } cases[] = {
        {"another version", "#!/bin/sh\necho 0.1.0\n", fs::perms(0755),
         "its program is version 0.1.0, not the offered version 0.2.0"},
        {"says nothing", "#!/bin/sh\nexit 0\n", fs::perms(0755),
         "its program did not report its version"},
        {"fails with a message",
         "#!/bin/sh\necho 'pensly: error while loading shared libraries: libgone.so.1' >&2\n"
         "exit 127\n",
         fs::perms(0755),
         "its program does not start here: pensly: error while loading shared libraries: "
         "libgone.so.1"},
        {"fails silently", "#!/bin/sh\nexit 3\n", fs::perms(0755),
         "its program does not start here: it ended with status 3"},
        {"killed", "#!/bin/sh\nkill -KILL $$\n", fs::perms(0755),
         "its program does not start here: it ended with signal 9 (Killed)"},
        {"truncated", real.substr(0, 200), fs::perms(0755),
         "its program bin/pensly cannot be started: Exec format error"},
        {"not executable", "#!/bin/sh\necho 0.2.0\n", fs::perms(0644),
         "its program bin/pensly cannot be started: Permission denied"},
    };
    for (const auto& c : cases) {
        auto got = run(program(c.text, c.mode));
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().message, refused(c.error)) << c.name;
    }
    // A path never written gives the exec error for a missing file, with the name shown relative
    // to the release folder.
    auto missing = run(dir_ / "bin" / "gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              refused("its program bin/gone cannot be started: No such file or directory"));
}

TEST_F(PreflightRun, AProgramThatDoesNotAnswerIsStoppedAndRefused) {
    // It and what it started are ended; the pid file tells the child's pid.
    auto p = program("#!/bin/sh\nsleep 600 &\necho $! > \"$(dirname \"$0\")/child\"\nwait\n");
    auto start = std::chrono::steady_clock::now();
    auto got = run(p, 1s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, refused("its program did not answer within 1 s"));
    // The run must come back long before the 600 s sleep ends, showing that the 1 s timeout
    // stopped the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    // The script wrote the background sleep's pid beside itself before it began waiting.
    pid_t child = std::stoi(readFile(dir_ / "bin" / "child"));
    bool gone = false;
    // kill with signal 0 sends nothing and fails once the process is gone; the loop allows about 5
    // s (500 polls of 10 ms) for that.
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = ::kill(child, 0) != 0;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "the program's own child was ended too";
}

TEST_F(PreflightRun, AVersionThatIsNotNewerIsRefusedWithoutRunningAnything) {
    auto p = program("#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\necho 0.1.0\n");
    PreflightExpectation e;
    e.offeredVersion = "0.1.0";
    e.runningVersion = ver("0.1.0");
    auto got = preflightRelease(dir_.path(), p, e);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message,
              refused("version 0.1.0 is not newer than the running version 0.1.0"));
    // The script would have left a file named ran had it been started, so its absence shows the
    // version rule is applied before anything runs.
    EXPECT_FALSE(fs::exists(dir_ / "bin" / "ran"));
}

} // namespace
} // namespace pensly::update
