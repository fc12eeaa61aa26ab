// The system LinkOpener with fake launchers placed first in PATH: what they
// receive, how they are started, and the error texts when they fail.
#include "actions/link_opener.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace pensly::actions {
namespace {

namespace fs = std::filesystem;

TEST(LauncherCommand, OneOperandPerTargetAndAProgramPerApplication) {
    struct Case {
        std::string target;
        std::optional<std::string> application;
        std::vector<std::string> argv;
    };
    const std::vector<Case> cases = {
        {"https://ab", std::nullopt, {"xdg-open", "https://ab"}},
        {"https://ab", "Firefox", {"firefox", "https://ab"}},
        {"https://ab", "Google Chrome", {"google-chrome", "https://ab"}},
        {"https://ab", "Chromium", {"chromium", "https://ab"}},
        {"https://ab", "Safari", {"safari", "https://ab"}},
        {"https://ab", "open", {"xdg-open", "https://ab"}},
        {"https://ab", "start", {"xdg-open", "https://ab"}},
        {"https://ab", "gio", {"gio", "open", "https://ab"}},
        {"https://ab", "kde-open", {"kde-open", "https://ab"}},
        {"a b; $(rm -rf x)", std::nullopt, {"xdg-open", "a b; $(rm -rf x)"}},
        // No launcher knows "--": a leading "-" becomes the same relative name.
        {"-ab", std::nullopt, {"xdg-open", "./-ab"}},
        {"--help", "Firefox", {"firefox", "./--help"}},
        {"", std::nullopt, {"xdg-open", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(linuxLauncherCommand(c.target, c.application), c.argv) << c.target;
}

TEST(LauncherCommand, MacosOpenTakesTheTargetAfterDoubleDash) {
    using Argv = std::vector<std::string>;
    EXPECT_EQ(macosLauncherCommand("https://ab", std::nullopt),
              (Argv{"/usr/bin/open", "--", "https://ab"}));
    EXPECT_EQ(macosLauncherCommand("-a", std::nullopt), (Argv{"/usr/bin/open", "--", "-a"}));
    EXPECT_EQ(macosLauncherCommand("a b; $(rm -rf x)", "Google Chrome"),
              (Argv{"/usr/bin/open", "-a", "Google Chrome", "--", "a b; $(rm -rf x)"}));
    // The failure text names the five words of the command.
    EXPECT_EQ(renderCommand(macosLauncherCommand("mailto:ab", "Safari")),
              R"("/usr/bin/open" "-a" "Safari" "--" "mailto:ab")");
}

TEST(LauncherCommand, Renderings) {
    EXPECT_EQ(renderCommand({"xdg-open", "https://ab"}), R"("xdg-open" "https://ab")");
    EXPECT_EQ(renderCommand({"firefox", "a\"b\\c", "x\ny\tz\r\x1b\x7f"}),
              R"("firefox" "a\"b\\c" "x\ny\tz\r\u{1b}\u{7f}")");
    EXPECT_EQ(renderCommand({"a", std::string("\0", 1), "\xc2\x85", "\xc3\xa9"}),
              "\"a\" \"\\0\" \"\\u{85}\" \"\xc3\xa9\"");
    EXPECT_EQ(renderCommand({"a", ""}), R"("a" "")");
    EXPECT_EQ(renderWaitStatus(256), "ExitStatus(unix_wait_status(256))");
}

// A private PATH whose first directory holds the fake launchers.
class FakeLaunchers : public ::testing::Test {
protected:
    fs::path dir, record;
    std::string savedPath;

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "pensly-opener-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        record = dir / "record";
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        ::setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", savedPath.c_str(), 1);
        fs::remove_all(dir);
    }

    // A launcher that records its arguments one per line, then runs `tail`.
    void launcher(const std::string& name, const std::string& tail, fs::path where = {}) {
        if (where.empty()) where = dir;
        fs::path file = where / name;
        std::ofstream(file) << "#!/bin/sh\n"
                            << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                            << record.string() << "'\n"
                            << tail << "\n";
        fs::permissions(file, fs::perms::owner_all);
    }
    // The system's opener, its launcher found through PATH as on Linux. The
    // macOS opener is /usr/bin/open itself, which no fake stands in for:
    // there the same spawning runs with the Linux argv.
    static Result<void> open(const std::string& target,
                             const std::optional<std::string>& application) {
#if defined(__APPLE__)
        return runLauncher(linuxLauncherCommand(target, application));
#else
        return openLink(target, application);
#endif
    }
    std::string recorded() const {
        std::ifstream in(record);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(FakeLaunchers, TheTargetArrivesAsOneArgument) {
    launcher("xdg-open", "exit 0");
    ASSERT_TRUE(open("https://ab/x y?$(id)&`id`;*", std::nullopt));
    EXPECT_EQ(recorded(), "https://ab/x y?$(id)&`id`;*\n");
    ASSERT_TRUE(open("-x", std::nullopt));
    EXPECT_EQ(recorded(), "./-x\n");
    launcher("firefox", "exit 0");
    ASSERT_TRUE(open("https://ab", "Firefox"));
    EXPECT_EQ(recorded(), "https://ab\n");
}

TEST_F(FakeLaunchers, StreamsAreTheNullDeviceAndNoOtherDescriptorIsInherited) {
    // Left open without close-on-exec on purpose: the launcher must not see it.
    int leaked = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(leaked, 3);
    const std::string fd = std::to_string(leaked);
    // Looked at before anything is redirected in the script itself: through
    // /proc where there is one, and through /dev/fd, which macOS has too.
    std::vector<std::string> probes;
#if defined(__linux__)
    probes.push_back("a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1);"
                     " c=$(readlink /proc/$$/fd/2); d=closed;"
                     " test -e /proc/$$/fd/" +
                     fd + " && d=leaked;");
#endif
    probes.push_back("a=other; b=other; c=other; d=closed;"
                     " [ /dev/fd/0 -ef /dev/null ] && a=/dev/null;"
                     " [ /dev/fd/1 -ef /dev/null ] && b=/dev/null;"
                     " [ /dev/fd/2 -ef /dev/null ] && c=/dev/null;"
                     " [ -e /dev/fd/" +
                     fd + " ] && d=leaked;");
    for (const auto& probe : probes) {
        fs::remove(dir / "fds");
        launcher("xdg-open", probe + " printf '%s\\n' \"$a\" \"$b\" \"$c\" \"$d\" > '" +
                                 (dir / "fds").string() + "'");
        ASSERT_TRUE(open("https://ab", std::nullopt)) << probe;
        std::ifstream in(dir / "fds");
        std::stringstream s;
        s << in.rdbuf();
        EXPECT_EQ(s.str(), "/dev/null\n/dev/null\n/dev/null\nclosed\n") << probe;
    }
    ::close(leaked);
}

TEST_F(FakeLaunchers, FailureTexts) {
    struct Case {
        std::string script;
        std::optional<std::string> application;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"exit 1", std::nullopt,
         R"(Launcher "xdg-open" "https://ab" failed with ExitStatus(unix_wait_status(256)))"},
        {"exit 1", "Google Chrome",
         R"(Launcher "google-chrome" "https://ab" failed with ExitStatus(unix_wait_status(256)))"},
        {"exit 3", "gio",
         R"(Launcher "gio" "open" "https://ab" failed with ExitStatus(unix_wait_status(768)))"},
        {"kill -9 $$", "Firefox",
         R"(Launcher "firefox" "https://ab" failed with ExitStatus(unix_wait_status(9)))"},
    };
    const std::map<std::string, std::string> programs = {{"", "xdg-open"},
                                                         {"Google Chrome", "google-chrome"},
                                                         {"gio", "gio"},
                                                         {"Firefox", "firefox"}};
    for (const auto& c : cases) {
        launcher(programs.at(c.application.value_or("")), c.script);
        auto opened = open("https://ab", c.application);
        ASSERT_FALSE(opened) << c.script;
        EXPECT_EQ(opened.error().message, c.error);
    }
}

TEST_F(FakeLaunchers, ALauncherThatCannotStart) {
    // Not found, not executable, or only reachable through a relative PATH
    // entry: the working directory never decides what runs.
    ::setenv("PATH", dir.string().c_str(), 1);
    auto missing = open("https://ab", "Safari");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

    std::ofstream(dir / "xdg-open") << "#!/bin/sh\nexit 0\n";
    fs::permissions(dir / "xdg-open", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(open("https://ab", std::nullopt));

    fs::create_directory(dir / "cwd");
    launcher("xdg-open", "exit 0", dir / "cwd");
    fs::path before = fs::current_path();
    fs::current_path(dir / "cwd");
    ::setenv("PATH", ".::cwd", 1);
    auto relative = open("https://ab", std::nullopt);
    fs::current_path(before);
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().message, "No such file or directory (os error 2)");

    // A launcher whose interpreter is missing fails to start with the system's text.
    std::ofstream(dir / "kde-open") << "#!/nonexistent/interpreter\n";
    fs::permissions(dir / "kde-open", fs::perms::owner_all);
    ::setenv("PATH", dir.string().c_str(), 1);
    auto broken = open("https://ab", "kde-open");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "No such file or directory (os error 2)");
}

} // namespace
} // namespace pensly::actions
