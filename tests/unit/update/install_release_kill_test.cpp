// An install killed (SIGKILL) at twenty moments spread over its whole run:
// each time the application folder must hold one complete version, old or
// new, that starts; the work folders the killed install left behind must go
// at the next start-up clean-up or the next install.
//
// The install is the real one, in a real child process, over a release of a
// hundred files (about 32 MiB), so that unpacking, the exchange and the
// removal of the old version each take a measurable time.
#include "update/install_release.h"

#include "testing/update_fixtures.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <signal.h>
#include <sys/wait.h>
#include <thread>

namespace pensly::update {
namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr int kFiles = 128;
constexpr std::size_t kFileSize = 256 * 1024;

std::string hex(const unsigned char* bytes, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string sha256(const std::string& data) {
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return hex(d, sizeof d);
}

// A release whose program checks that every file of its folder is there and
// intact (a sha256sum manifest), then prints its version: it "starts" only
// when the folder is complete.
std::string release(const std::string& version) {
    std::vector<Entry> entries;
    std::string manifest;
    auto add = [&](const std::string& path, const std::string& data, unsigned mode = 0644) {
        entries.emplace_back("Pensly/" + path, data, mode);
        manifest += sha256(data) + "  ./" + path + "\n";
    };
    entries.emplace_back("Pensly/", "", 0755, 'd');
    add(".pensly-application", std::string(kTestIdentifier) + "\n");
    add("VERSION", version + "\n");
    // Compressible, different per file and per version.
    for (int i = 0; i < kFiles; ++i) {
        std::string head = version + "/" + std::to_string(i) + ";";
        std::string block;
        block.reserve(kFileSize + head.size());
        while (block.size() < kFileSize)
            block += head;
        block.resize(kFileSize);
        add("share/data/" + std::to_string(i / 16) + "/part" + std::to_string(i), block);
    }
    entries.emplace_back("Pensly/MANIFEST", manifest);
    entries.emplace_back("Pensly/bin/pensly",
                         "#!/bin/sh\ncd \"$(dirname \"$0\")/..\" || exit 3\n"
                         // macOS has shasum (perl's) where Linux has sha256sum.
                         "sum=sha256sum; command -v sha256sum >/dev/null || sum='shasum -a 256'\n"
                         "$sum --quiet --strict -c MANIFEST >/dev/null 2>&1 || exit 4\n"
                         "cat VERSION\n",
                         0755);
    return makeTarGz(entries);
}

// Runs the folder's program; its output (the version) or "" when it does not
// start cleanly.
std::string startVersion(const fs::path& app) {
    std::string command = quote((app / "bin" / "pensly").string()) + " 2>/dev/null";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p))
        out.append(buffer, n);
    int status = ::pclose(p);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
    return out;
}

std::vector<std::string> workFolders(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        auto name = e.path().filename().string();
        if (name.starts_with(kBackupPrefix) || name.starts_with(kExtractionPrefix))
            out.push_back(name);
    }
    return out;
}

// The install in a child process; killed after `delay` unless it ended
// first. True when it was killed.
bool installInChild(const std::vector<std::uint8_t>& archive, const fs::path& app,
                    const InstallOptions& options, std::chrono::microseconds delay,
                    std::chrono::microseconds* took = nullptr) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        auto done = installRelease(archive, app, options);
        ::_exit(done ? 0 : 1);
    }
    int status = 0;
    bool killed = false;
    pid_t ended = 0;
    if (delay.count() > 0) {
        std::this_thread::sleep_for(delay);
        ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == 0) killed = ::kill(pid, SIGKILL) == 0;
    }
    if (ended != pid) {
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    }
    if (took)
        *took = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
    if (!killed) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "install failed";
    }
    return killed && WIFSIGNALED(status);
}

TEST(InstallKill, TwentyKillsLeaveOneCompleteVersion) {
    ASSERT_EQ(sodium_init() >= 0, true);
    TempDir dir;
    fs::path apps = dir / "apps";
    fs::path app = apps / "Pensly";
    InstallOptions options;
    options.identifier = kTestIdentifier;
    options.runningExecutable = app / "bin" / "pensly";

    const std::vector<std::uint8_t> releases[] = {bytesOf(release("1")), bytesOf(release("2"))};
    // Uninterrupted installs measure how long one takes (the quicker of
    // two that each replace a whole version).
    fs::create_directories(apps);
    makeBundle(app, "0");
    EXPECT_FALSE(installInChild(releases[0], app, options, {}));
    std::chrono::microseconds full{}, again{};
    EXPECT_FALSE(installInChild(releases[1], app, options, {}, &full));
    EXPECT_FALSE(installInChild(releases[0], app, options, {}, &again));
    full = std::min(full, again);
    ASSERT_EQ(startVersion(app), "1\n");
    std::string current = "1\n";
    std::fprintf(stderr, "one install took %lld ms\n", static_cast<long long>(full.count() / 1000));

    // Twenty kills at moments spread over the whole install. An install that
    // ends before its moment (the machine got quicker than measured) was no
    // kill: the estimate shrinks and the same moment is tried again, so the
    // count of kills never depends on how busy the machine was.
    int killed = 0, attempts = 0, gotNew = 0, withLeftovers = 0;
    for (; killed < 20 && attempts < 200; ++attempts) {
        const auto& archive = releases[(attempts + 1) % 2];
        std::string next = std::to_string((attempts + 1) % 2 + 1) + "\n";
        auto delay = std::chrono::microseconds(full.count() * (2 * killed + 1) / 40);
        bool wasKilled = installInChild(archive, app, options, delay);
        std::string started = startVersion(app);
        EXPECT_TRUE(started == current || started == next)
            << "kill " << killed << " after " << delay.count() << " us: folder holds \"" << started
            << "\" (expected " << current << " or " << next << ")";
        if (started == next && started != current) ++gotNew;
        current = started;
        if (!wasKilled) {
            full = full * 3 / 4;
            continue;
        }
        ++killed;
        if (!workFolders(apps).empty()) ++withLeftovers;

        // Half way, the clean-up that runs at start-up.
        if (killed == 10) {
            removeInstallLeftovers(app, kTestIdentifier);
            EXPECT_TRUE(workFolders(apps).empty());
        }
    }
    std::fprintf(stderr,
                 "%d kills mid-install in %d attempts, %d ended with the new version, %d left "
                 "work folders\n",
                 killed, attempts, gotNew, withLeftovers);
    ASSERT_EQ(killed, 20) << "the install always ended before its moment";

    // The next install cleans what the last kills left and completes.
    EXPECT_FALSE(installInChild(releases[0], app, options, {}));
    EXPECT_EQ(startVersion(app), "1\n");
    EXPECT_TRUE(workFolders(apps).empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1);
}

} // namespace
} // namespace pensly::update
