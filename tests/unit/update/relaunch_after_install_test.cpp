// After an update has replaced the application folder, a relaunch of the
// running (old) program starts the new version from the same path, with the
// same arguments, even when the program was started by a relative path from
// a working folder inside the replaced folder.
#include "actions/relaunch.h"
#include "update/install_release.h"

#include "testing/update_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pensly::update {
namespace {

using namespace testing;
namespace fs = std::filesystem;

bool waitFor(const fs::path& path) {
    for (int i = 0; i < 1000; ++i) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(RelaunchAfterInstall, StartsTheNewVersionFromTheSamePath) {
    TempDir dir;
    fs::path app = dir / "Pensly";
    fs::path report = dir / "report";
    fs::create_directories(report);
    writeFile(app / ".pensly-application", std::string(kTestIdentifier) + "\n");
    fs::create_directories(app / "bin");
    fs::copy_file(PENSLY_RELAUNCH_PROBE, app / "bin" / "pensly");
    fs::permissions(app / "bin" / "pensly", fs::perms(0755));

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chdir(app.c_str()) != 0) ::_exit(126);
        ::execl("./bin/pensly", "./bin/pensly", report.c_str(), "two words", nullptr);
        ::_exit(127);
    }
    ASSERT_TRUE(waitFor(report / "started"));
    EXPECT_EQ(readFile(report / "started"), (app / "bin" / "pensly").string());

    InstallOptions options;
    options.identifier = kTestIdentifier;
    options.runningExecutable = app / "bin" / "pensly";
    auto done = installRelease(
        bytesOf(makeTarGz({
            {"Pensly-0.2.0/.pensly-application", std::string(kTestIdentifier) + "\n"},
            {"Pensly-0.2.0/bin/pensly",
             "#!/bin/sh\nprintf 'new %s|%s' \"$1\" \"$2\" > \"$1/relaunched\"\n", 0755},
        })),
        app, options);
    ASSERT_TRUE(done) << done.error().message;

    writeFile(report / "go", "");
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(waitFor(report / "relaunched")) << "the new version did not start";
    std::string said;
    for (int i = 0; i < 100 && said.empty(); ++i) {
        said = readFile(report / "relaunched");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(said, "new " + report.string() + "|two words");
}

} // namespace
} // namespace pensly::update
