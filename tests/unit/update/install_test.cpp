// Installing over a fixture application folder: the direct path (atomic
// exchange and the rename fallback with its restore), the elevated path with
// the real shell command (run without pkexec), hostile archives, concurrent
// installs, a process killed mid-install, and the two bridge commands.
#include "update/install.h"

#include "tests/unit/update/bridge_support.h"
#include "tests/unit/update/update_test_support.h"
#include "update/download.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace pensly::update {
namespace {

using namespace testing;
using nlohmann::json;

// Builds a release archive with a top folder, a VERSION file, an executable carrying the
// set-user-id bit (04755), a relative symlink and the library it names, so that installs can be
// checked for dropped set-user-id bits and for kept links.
std::string newRelease(const std::string& top = "Pensly", const std::string& version = "0.2.0") {
    return makeTarGz({
        {top + "/", "", 0755, 'd'},
        {top + "/VERSION", version + "\n"},
        {top + "/bin/pensly", "#!/bin/sh\necho " + version + "\n", 04755},
        {top + "/lib/current", "", 0, 'l', "libpensly.so.2"},
        {top + "/lib/libpensly.so.2", "library"},
    });
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        bundle_ = dir_ / "apps" / "pensly";
        makeBundle(bundle_, "0.1.0");
        options_.tempDir = dir_ / "tmp";
        std::filesystem::create_directories(options_.tempDir);
        // Copied before any test replaces a member, so lambdas that call realOps_ reach the real
        // operations and not themselves.
        realOps_ = options_.ops;
    }

    std::string installedVersion() const { return readFile(bundle_ / "VERSION"); }

    // Work folders left in the temporary-files folder.
    std::vector<std::string> leftovers() const {
        // Every install, successful or not, is expected to leave this list empty; only the
        // lost-restore case keeps a backup folder here.
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(options_.tempDir))
            out.push_back(e.path().filename().string());
        return out;
    }

    Result<void> install(const std::string& archive) {
        // Goes through options_, so whatever a test has put into options_.ops takes effect for
        // this call.
        auto bytes = bytesOf(archive);
        return installRelease(bytes, bundle_, options_);
    }

    // Runs the elevated command as pkexec would, minus the prompt.
    static int runWithoutPkexec(const std::vector<std::string>& argv) {
        // Drops only a leading "pkexec" and runs the rest with the system operations, so the real
        // elevated shell command executes with the test's own permissions.
        std::vector<std::string> rest = argv;
        if (!rest.empty() && rest[0] == "pkexec") rest.erase(rest.begin());
        return InstallOperations::system().run(rest);
    }

    TempDir dir_;
    std::filesystem::path bundle_;
    InstallOptions options_;
    InstallOperations realOps_;
};

TEST_F(InstallTest, ReplacesTheFolderWithTheArchiveContents) {
    std::vector<std::vector<std::string>> runs;
    // Records each command while still running it, to show that the direct path issues nothing but
    // the touch of the folder.
    options_.ops.run = [&](const std::vector<std::string>& argv) {
        runs.push_back(argv);
        return realOps_.run(argv);
    };
    ::ino_t before = 0;
    // The inode is taken before the install so a changed inode afterwards shows that the folder
    // was swapped for a new directory rather than rewritten in place.
    struct stat st {};
    ASSERT_EQ(::stat(bundle_.c_str(), &st), 0);
    before = st.st_ino;

    // The archive's top folder has another name: the installed name stays.
    auto done = install(newRelease("Something Else.app"));
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(installedVersion(), "0.2.0\n");
    EXPECT_FALSE(std::filesystem::exists(bundle_ / "bin" / "stale"));
    ASSERT_EQ(::stat((bundle_ / "bin" / "pensly").c_str(), &st), 0);
    // The archive gave 04755; only 0755 should survive.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "execute kept, set-user-id dropped";
    EXPECT_EQ(std::filesystem::read_symlink(bundle_ / "lib" / "current"), "libpensly.so.2");
    ASSERT_EQ(::stat(bundle_.c_str(), &st), 0);
    EXPECT_NE(st.st_ino, before);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // Exactly one command runs on the direct path: touching the installed folder, with no elevated
    // command.
    EXPECT_EQ(runs, (std::vector<std::vector<std::string>>{{"touch", bundle_.string()}}));
    EXPECT_TRUE(leftovers().empty());

    // Two top-level folders merge into the new application.
    auto merged = install(makeTarGz({{"A/VERSION", "0.3.0\n"}, {"B/extra", "x"}}));
    ASSERT_TRUE(merged) << merged.error().message;
    EXPECT_EQ(installedVersion(), "0.3.0\n");
    EXPECT_EQ(readFile(bundle_ / "extra"), "x");
}

TEST_F(InstallTest, HostileOrBrokenArchivesLeaveTheApplicationUntouched) {
    // Incompressible content, so that half of the gzip stream ends inside it.
    std::string noise(200000, '\0');
    // A fixed-seed pseudo-random fill gives the same bytes on every run and keeps gzip from
    // shrinking them, so cutting the archive in half ends inside this entry.
    unsigned seed = 1;
    for (auto& ch : noise) {
        seed = seed * 1103515245u + 12345u;
        ch = static_cast<char>(seed >> 16);
    }
    // Only used to make the truncated case; it is valid as a whole.
    std::string valid = makeTarGz({{"P/noise", noise}, {"P/VERSION", "9\n"}});
    // Each case carries a name for failure output, the archive bytes and the expected start of the
    // error message; an empty errorStart only requires the message to be non-empty.
    struct Case {
        const char* name;
        std::string archive;
        std::string errorStart;
    } cases[] = {
        {"parent traversal", makeTarGz({{"P/VERSION", "9\n"}, {"P/../../evil", "x"}}),
         "failed to unpack `P/../../evil`"},
        {"absolute", makeTarGz({{"P/VERSION", "9\n"}, {"/evil", "x"}}), "failed to unpack"},
        {"through a symlink",
         makeTarGz({{"P/out", "", 0, 'l', dir_.path().string()}, {"P/out/evil", "x"}}),
         "failed to unpack `P/out/evil`"},
        {"hard link outside",
         makeTarGz({{"P/VERSION", "9\n"}, {"P/h", "", 0644, 'h', "/etc/passwd"}}),
         "failed to unpack"},
        {"truncated gzip", valid.substr(0, valid.size() / 2), ""},
        {"not an archive", "just some bytes", ""},
    };
    for (const auto& c : cases) {
        auto done = install(c.archive);
        ASSERT_FALSE(done) << c.name;
        EXPECT_FALSE(done.error().message.empty()) << c.name;
        if (!c.errorStart.empty()) {
            // rfind with position 0 can only match at the start, so a result of 0 means the
            // message begins with the expected text.
            EXPECT_EQ(done.error().message.rfind(c.errorStart, 0), 0u)
                << c.name << ": " << done.error().message;
        }
        // After each refused archive the old version is still installed, nothing was written
        // outside to dir_/evil and no work folder is left behind.
        EXPECT_EQ(installedVersion(), "0.1.0\n") << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir_ / "evil")) << c.name;
        EXPECT_TRUE(leftovers().empty()) << c.name;
    }
}

TEST_F(InstallTest, RenameFallbackAndItsRestore) {
    int renameIns = 0;
    // EINVAL from the exchange makes the install fall back to a pair of renames: the old folder
    // moved aside, then the new one moved in.
    options_.ops.exchange = [](const auto&, const auto&) { return EINVAL; }; // cannot exchange
    // alsoRestore is captured by value because the rename lambda is stored in options_ and runs
    // after this helper returns; renameIns is captured by reference so the count is visible to the
    // test.
    auto failRenameIn = [&](bool alsoRestore) {
        options_.ops.rename = [&, alsoRestore](const std::filesystem::path& from,
                                               const std::filesystem::path& to) {
            // Moves of the extracted folder are recognised by the extraction prefix on its name,
            // the restore by moving current_app back onto the installed path.
            bool renameIn = from.filename().string().starts_with(kExtractionPrefix);
            bool restore = from.filename() == "current_app" && to == bundle_;
            if (renameIn) {
                ++renameIns;
                return EIO;
            }
            if (restore && alsoRestore) return EIO;
            return realOps_.rename(from, to);
        };
    };

    // Works when nothing fails.
    auto done = install(newRelease());
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(installedVersion(), "0.2.0\n");
    EXPECT_TRUE(leftovers().empty());

    // The new application cannot be moved in: the old one is put back.
    failRenameIn(false);
    auto failed = install(newRelease("P", "0.3.0"));
    ASSERT_FALSE(failed);
    // The error message is the plain system message for the errno that the failing rename
    // returned.
    EXPECT_EQ(failed.error().message, std::error_code(EIO, std::generic_category()).message());
    // One failed move-in is not retried before the restore.
    EXPECT_EQ(renameIns, 1);
    EXPECT_EQ(installedVersion(), "0.2.0\n");
    EXPECT_TRUE(leftovers().empty());

    // Not even the restore works: the backup folder is kept, with the old
    // application in it.
    failRenameIn(true);
    auto lost = install(newRelease("P", "0.3.0"));
    ASSERT_FALSE(lost);
    // With the restore also failing, the installed path is empty and the single backup folder
    // still holds the previous application under current_app.
    EXPECT_FALSE(std::filesystem::exists(bundle_));
    auto left = leftovers();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with(kBackupPrefix));
    EXPECT_EQ(readFile(options_.tempDir / left[0] / "current_app" / "VERSION"), "0.2.0\n");
}

TEST_F(InstallTest, OtherMoveFailuresLeaveTheApplicationInPlace) {
    // These errors from the exchange end the install with their own message; there is no rename
    // fallback or elevation for them, and the old version stays.
    for (int error : {EXDEV, ENOENT, EBUSY}) {
        options_.ops.exchange = [error](const auto&, const auto&) { return error; };
        auto done = install(newRelease());
        ASSERT_FALSE(done) << error;
        EXPECT_EQ(done.error().message, std::error_code(error, std::generic_category()).message());
        EXPECT_EQ(installedVersion(), "0.1.0\n");
        EXPECT_TRUE(leftovers().empty());
    }
    // The fallback's move aside fails the same way.
    options_.ops.exchange = [](const auto&, const auto&) { return ENOSYS; };
    options_.ops.rename = [](const auto&, const auto&) { return EXDEV; };
    auto done = install(newRelease());
    ASSERT_FALSE(done);
    EXPECT_EQ(installedVersion(), "0.1.0\n");
    EXPECT_TRUE(leftovers().empty());
}

// EACCES or EPERM from the exchange switch to the elevated command; the run override lets touch
// pass, keeps the last other argv and runs it without the prompt.
TEST_F(InstallTest, ElevatedPathWhenTheFolderIsNotWritable) {
    std::vector<std::string> argv;
    for (int denied : {EACCES, EPERM}) {
        options_.ops.exchange = [denied](const auto&, const auto&) { return denied; };
        options_.ops.run = [&](const std::vector<std::string>& a) {
            if (a[0] == "touch") return 0;
            argv = a;
            return runWithoutPkexec(a);
        };
        // A different version per denial code makes each successful replacement visible in
        // VERSION.
        auto done = install(newRelease("P", denied == EACCES ? "0.2.0" : "0.3.0"));
        ASSERT_TRUE(done) << done.error().message;
        EXPECT_EQ(argv.at(0), "pkexec");
        // Argument 5 of the elevated command is the installed folder; argument 6, removed by the
        // "move in fails" case, is the new folder.
        EXPECT_EQ(argv.at(5), bundle_.string());
        EXPECT_EQ(installedVersion(), denied == EACCES ? "0.2.0\n" : "0.3.0\n");
        EXPECT_TRUE(leftovers().empty());
    }

    // The fallback's move aside may be the one refused.
    options_.ops.exchange = [](const auto&, const auto&) { return EINVAL; };
    // A refused move aside in the fallback also leads to the elevated command, which succeeds
    // here.
    options_.ops.rename = [](const auto&, const auto&) { return EACCES; };
    ASSERT_TRUE(install(newRelease("P", "0.4.0")));
    EXPECT_EQ(installedVersion(), "0.4.0\n");
    // The real rename comes back so the failing cases below differ only in their run behaviour.
    options_.ops.rename = realOps_.rename;

    // Cancelled prompt, or a command that fails half way (the new folder has
    // vanished before the move): the old application stays.
    options_.ops.exchange = [](const auto&, const auto&) { return EACCES; };
    // Exit status 126, a command that cannot start (-1), and a command whose new folder disappears
    // before the move all give the same message and keep 0.4.0.
    struct Case {
        const char* name;
        std::function<int(const std::vector<std::string>&)> run;
    } cases[] = {
        {"cancelled", [](const std::vector<std::string>&) { return 126; }},
        {"not startable", [](const std::vector<std::string>&) { return -1; }},
        {"move in fails",
         [](const std::vector<std::string>& a) {
             std::filesystem::remove_all(a.at(6));
             return runWithoutPkexec(a);
         }},
    };
    for (const auto& c : cases) {
        options_.ops.run = [&](const std::vector<std::string>& a) {
            // touch still succeeds, so the only failure is the elevated command itself.
            return a[0] == "touch" ? 0 : c.run(a);
        };
        auto done = install(newRelease("P", "0.5.0"));
        ASSERT_FALSE(done) << c.name;
        EXPECT_EQ(done.error().message, "Failed to move the new app into place") << c.name;
        EXPECT_EQ(installedVersion(), "0.4.0\n") << c.name;
        EXPECT_TRUE(leftovers().empty()) << c.name;
    }
}

// The first install is held inside its exchange until release opens; a second install meanwhile,
// for another folder but the same temporary-files folder, must be refused at once.
TEST_F(InstallTest, OneInstallAtATime) {
    Gate inside, release;
    options_.ops.exchange = [&](const std::filesystem::path& a, const std::filesystem::path& b) {
        inside.open();
        release.wait();
        return realOps_.exchange(a, b);
    };
    std::string archive = newRelease();
    // Preset to a failure so that a thread which never stored its result is caught by the check
    // below.
    Result<void> first = fail("not run");
    std::thread t([&] { first = install(archive); });
    // Waiting here guarantees the first install is already mid-exchange when the second one
    // starts.
    inside.wait();
    InstallOptions other;
    other.tempDir = options_.tempDir;
    auto bytes = bytesOf(archive);
    auto second = installRelease(bytes, dir_ / "apps" / "other", other);
    // Opened only after the second install has returned, so the two attempts really overlap; the
    // second returns without waiting.
    release.open();
    t.join();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "another update is being installed");
    EXPECT_TRUE(first) << first.error().message;
    EXPECT_EQ(installedVersion(), "0.2.0\n");
}

// A process killed just before or just after the exchange: the folder holds
// one complete application either way.
TEST_F(InstallTest, KilledMidInstall) {
    // Each case forks a child that kills itself with SIGKILL either before calling the exchange or
    // right after it returns, so no cleanup code runs in the child.
    for (bool afterExchange : {false, true}) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child works on its own copy of the options, with the real exchange wrapped by
            // the kill.
            InstallOptions o = options_;
            o.ops.exchange = [afterExchange](const std::filesystem::path& a,
                                             const std::filesystem::path& b) {
                if (!afterExchange) ::raise(SIGKILL);
                int e = InstallOperations::system().exchange(a, b);
                ::raise(SIGKILL);
                return e;
            };
            auto bytes = bytesOf(newRelease());
            (void)installRelease(bytes, bundle_, o);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The child must have died from the signal; a normal exit through _exit(0) would mean the
        // kill was never reached.
        ASSERT_TRUE(WIFSIGNALED(status));
        // Killed before the exchange leaves 0.1.0, killed after leaves 0.2.0, and in both cases
        // the executable is there.
        std::string expected = afterExchange ? "0.2.0\n" : "0.1.0\n";
        EXPECT_EQ(installedVersion(), expected);
        EXPECT_TRUE(std::filesystem::exists(bundle_ / "bin" / "pensly"));
    }
}

// A set TMPDIR is used as is, an empty one falls back to /tmp, and the caller's TMPDIR is restored
// or removed afterwards.
TEST(TemporaryFiles, FollowsTmpdir) {
    const char* saved = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer getenv returned.
    std::string keep = saved ? saved : "";
    ::setenv("TMPDIR", "/var/tmp/x", 1);
    EXPECT_EQ(temporaryFilesDir(), "/var/tmp/x");
    ::setenv("TMPDIR", "", 1);
    EXPECT_EQ(temporaryFilesDir(), "/tmp");
    if (saved)
        ::setenv("TMPDIR", keep.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

// The two bridge commands.
class InstallCommandTest : public InstallTest {
protected:
    // Describes the fixture's application to the bridge: the given public key, current version
    // 0.1.0 and an executable inside the installed folder.
    UpdaterEnvironment env(const std::string& pubkey) {
        UpdaterEnvironment e;
        e.settings.pubkey = pubkey;
        e.currentVersion = *Version::parse("0.1.0");
        e.executable = bundle_ / "bin" / "pensly";
        return e;
    }
};

TEST_F(InstallCommandTest, InstallKeepsBothResourcesUntilItSucceeds) {
    int attempts = 0;
    options_.ops.exchange = [&](const std::filesystem::path& a, const std::filesystem::path& b) {
        // The first exchange fails with EXDEV and every later one uses the real exchange, so a
        // retry of the same command can succeed.
        return ++attempts == 1 ? EXDEV : realOps_.exchange(a, b);
    };
    UpdaterBridge bridge(env("unused"), options_);
    auto pending = std::make_shared<PendingUpdate>();
    pending->bundlePath = bundle_;
    auto updateRid = bridge.table().add(pending);
    auto file = DownloadFile::create(dir_.path());
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->append(bytesOf(newRelease())));
    auto bytesRid = bridge.table().add(std::make_shared<DownloadedRelease>(std::move(*file)));

    // Passing the update's id where bytes are expected is rejected as invalid, a missing bytesRid
    // is rejected by argument checking, and neither reaches the exchange.
    auto wrongKind = bridge.call("install", {{"updateRid", updateRid}, {"bytesRid", updateRid}});
    EXPECT_EQ(wrongKind.error(), "The resource id " + std::to_string(updateRid) + " is invalid.");
    auto missing = bridge.call("install", {{"updateRid", updateRid}});
    EXPECT_EQ(missing.error(), "invalid args `bytesRid` for command `install`: command install "
                               "missing required key bytesRid");
    EXPECT_EQ(attempts, 0) << "nothing touched before the ids are resolved";

    auto failed = bridge.call("install", {{"updateRid", updateRid}, {"bytesRid", bytesRid}});
    EXPECT_EQ(failed.error(), std::error_code(EXDEV, std::generic_category()).message());
    EXPECT_EQ(installedVersion(), "0.1.0\n");
    // After a failed install both resources are still in the table, so the same ids can be used
    // again.
    EXPECT_EQ(bridge.table().size(), 2u);

    auto done = bridge.call("install", {{"updateRid", updateRid}, {"bytesRid", bytesRid}});
    ASSERT_TRUE(done.ok) << done.error();
    EXPECT_TRUE(done.value.is_null());
    EXPECT_EQ(installedVersion(), "0.2.0\n");
    // A successful install keeps the pending update but removes the downloaded bytes.
    EXPECT_TRUE(bridge.table().get<PendingUpdate>(updateRid));
    EXPECT_FALSE(bridge.table().get<DownloadedRelease>(bytesRid));
}

// The whole flow over HTTPS with the real client: check, download with
// progress, install; then download_and_install of the next release.
TEST_F(InstallCommandTest, CheckDownloadInstallOverHttps) {
    // A test certificate authority, a signing key and a TLS server over the www folder stand in
    // for a release host; publish writes the signed archive and a feed pointing at it.
    TempDir www;
    auto ca = makeTestCa(dir_.path());
    auto key = makeKeyPair(dir_.path(), "release");
    TlsFileServer server(www.path(), ca);
    auto publish = [&](const std::string& version) {
        writeFile(www / ("pensly-" + version + ".tar.gz"), newRelease("Pensly", version));
        std::string sig = signFile(key, www / ("pensly-" + version + ".tar.gz"));
        json feed = {{"version", version},
                     {"pub_date", "2024-06-01T00:00:00Z"},
                     {"platforms",
                      {{"linux-x86_64",
                        {{"url", server.url("/pensly-" + version + ".tar.gz")},
                         {"signature", base64Of(sig)}}}}}};
        writeFile(www / "latest.json", feed.dump());
    };
    UpdaterEnvironment e = env(key.pubkeyBase64());
    e.settings.endpoints.push_back(*url::parse(server.url("/latest.json")));
    e.caFile = ca.caPem.string();
    e.executable = bundle_ / "pensly"; // the folder holding the executable is the bundle
    UpdaterBridge bridge(e, options_);

    publish("0.2.0");
    auto offer = bridge.call("check", json::object());
    ASSERT_TRUE(offer.ok) << offer.error();
    ASSERT_EQ(offer.value["version"], "0.2.0");
    auto rid = offer.value["rid"].get<std::uint32_t>();
    // Progress goes to channel 5; at least three messages means Started, one or more in between,
    // then Finished.
    auto downloaded = bridge.call("download", {{"rid", rid}, {"onEvent", channelRef(5)}});
    ASSERT_TRUE(downloaded.ok) << downloaded.error();
    auto messages = bridge.channelMessages(5);
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front()["event"], "Started");
    EXPECT_EQ(messages.back()["event"], "Finished");
    // The download's result is the id of the downloaded bytes, used as bytesRid.
    auto installed = bridge.call("install", {{"updateRid", rid}, {"bytesRid", downloaded.value}});
    ASSERT_TRUE(installed.ok) << installed.error();
    EXPECT_EQ(installedVersion(), "0.2.0\n");

    publish("0.3.0");
    auto next = bridge.call("check", json::object());
    ASSERT_TRUE(next.ok) << next.error();
    auto both = bridge.call("download_and_install",
                            {{"rid", next.value["rid"]}, {"onEvent", channelRef(6)}});
    ASSERT_TRUE(both.ok) << both.error();
    EXPECT_TRUE(both.value.is_null());
    EXPECT_EQ(installedVersion(), "0.3.0\n");
    EXPECT_EQ(bridge.channelMessages(6).back()["event"], "Finished");
    // Both pending updates stay in the table while the bytes from both downloads are gone.
    EXPECT_EQ(bridge.table().size(), 2u) << "the two pending updates; no bytes kept";
}

} // namespace
} // namespace pensly::update
