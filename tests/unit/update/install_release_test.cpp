// Installing over a fixture application folder: the target checks, work
// folders beside the folder (also with the temporary-files folder on another
// file system) and the leftovers of interrupted installs, the direct path
// (atomic exchange and the rename fallback with its restore), the elevated
// path with the real shell command (run without pkexec), hostile archives,
// concurrent installs, a process killed mid-install, and the two bridge
// commands.
#include "update/install_release.h"

#include "testing/update_fixtures.h"
#include "tests/unit/update/bridge_support.h"
#include "update/admin_script.h"
#include "update/download.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#endif

namespace pensly::update {
namespace {

using namespace testing;
using nlohmann::json;

std::string newRelease(const std::string& top = "Pensly", const std::string& version = "0.2.0") {
    return makeTarGz({
        {top + "/", "", 0755, 'd'},
        {top + "/.pensly-application", std::string(kTestIdentifier) + "\n"},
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
        options_.identifier = kTestIdentifier;
        options_.runningExecutable = bundle_ / "bin" / "pensly";
        options_.tempDir = dir_ / "tmp";
        std::filesystem::create_directories(options_.tempDir);
        realOps_ = options_.ops;
    }

    std::string installedVersion() const { return readFile(bundle_ / "VERSION"); }

    // Work folders left beside the application or in the temporary-files
    // folder.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& dir : {options_.tempDir, bundle_.parent_path()})
            for (const auto& e : std::filesystem::directory_iterator(dir))
                if (e.path() != bundle_) out.push_back(e.path().filename().string());
        return out;
    }

    Result<void> install(const std::string& archive) {
        auto bytes = bytesOf(archive);
        return installRelease(bytes, bundle_, options_);
    }

    // Runs the elevated command as pkexec would, minus the prompt and, when
    // the tests do not run as root, minus giving the copy to root.
    static int runWithoutPkexec(const std::vector<std::string>& argv) {
        std::vector<std::string> rest = argv;
        if (!rest.empty() && rest[0] == kPkexecProgram) rest.erase(rest.begin());
        if (::geteuid() != 0) {
            static TempDir stubs("pensly-stub-chown-");
            writeFile(stubs / "chown", "#!/bin/sh\nexit 0\n");
            std::filesystem::permissions(stubs / "chown", std::filesystem::perms(0755));
            const char* path = std::getenv("PATH");
            rest.insert(rest.begin(), {"/usr/bin/env", "PATH=" + stubs.path().string() + ":" +
                                                           (path ? path : "/usr/bin:/bin")});
        }
        return InstallOperations::system().run(rest);
    }

    TempDir dir_;
    std::filesystem::path bundle_;
    InstallOptions options_;
    InstallOperations realOps_;
};

TEST_F(InstallTest, ReplacesTheFolderWithTheArchiveContents) {
    std::vector<std::vector<std::string>> runs;
    options_.ops.run = [&](const std::vector<std::string>& argv) {
        runs.push_back(argv);
        return realOps_.run(argv);
    };
    ::ino_t before = 0;
    struct stat st {};
    ASSERT_EQ(::stat(bundle_.c_str(), &st), 0);
    before = st.st_ino;

    // The archive's top folder has another name: the installed name stays.
    auto done = install(newRelease("Something Else.app"));
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(installedVersion(), "0.2.0\n");
    EXPECT_FALSE(std::filesystem::exists(bundle_ / "bin" / "stale"));
    ASSERT_EQ(::stat((bundle_ / "bin" / "pensly").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "execute kept, set-user-id dropped";
    EXPECT_EQ(std::filesystem::read_symlink(bundle_ / "lib" / "current"), "libpensly.so.2");
    ASSERT_EQ(::stat(bundle_.c_str(), &st), 0);
    EXPECT_NE(st.st_ino, before);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(runs, (std::vector<std::vector<std::string>>{{kTouchProgram, bundle_.string()}}));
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
    unsigned seed = 1;
    for (auto& ch : noise) {
        seed = seed * 1103515245u + 12345u;
        ch = static_cast<char>(seed >> 16);
    }
    std::string valid = makeTarGz({{"P/noise", noise}, {"P/VERSION", "9\n"}});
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
            EXPECT_EQ(done.error().message.rfind(c.errorStart, 0), 0u)
                << c.name << ": " << done.error().message;
        }
        EXPECT_EQ(installedVersion(), "0.1.0\n") << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir_ / "evil")) << c.name;
        EXPECT_TRUE(leftovers().empty()) << c.name;
    }
}

// Everything under `root`: path -> content, "<dir>" or "-> target".
std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        auto rel = it->path().lexically_relative(root).string();
        if (it->is_symlink())
            out[rel] = "-> " + std::filesystem::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel] = "<dir>";
        else
            out[rel] = readFile(it->path());
    }
    return out;
}

TEST_F(InstallTest, RefusesWhatIsNotThisApplicationsFolder) {
    namespace fs = std::filesystem;
    // A shared folder: the program among other people's files, no marker.
    fs::path shared = dir_ / "shared";
    writeFile(shared / "pensly", "#!/bin/sh\n");
    writeFile(shared / "other-tool", "keep me");
    writeFile(shared / "notes" / "mine.txt", "keep me too");
    fs::path foreign = dir_ / "foreign";
    makeBundle(foreign, "0.1.0");
    writeFile(foreign / ".pensly-application", "app.pensly.other\n");
    fs::path linkedMarker = dir_ / "linked-marker";
    makeBundle(linkedMarker, "0.1.0");
    fs::remove(linkedMarker / ".pensly-application");
    fs::create_symlink(bundle_ / ".pensly-application", linkedMarker / ".pensly-application");
    fs::path dirMarker = dir_ / "dir-marker";
    makeBundle(dirMarker, "0.1.0");
    fs::remove(dirMarker / ".pensly-application");
    fs::create_directory(dirMarker / ".pensly-application");
    fs::path linkedFolder = dir_ / "linked-folder";
    fs::create_directory_symlink(bundle_, linkedFolder);

    auto notOurs = [](const fs::path& f) {
        return f.string() + " is not a Pensly application folder for " + kTestIdentifier +
               "; refusing to replace it";
    };
    struct Case {
        const char* name;
        fs::path folder;
        fs::path executable;
        bool packageManaged;
        std::string error;
    } cases[] = {
        {"shared folder", shared, shared / "pensly", false, notOurs(shared)},
        {"another identifier", foreign, foreign / "bin" / "pensly", false, notOurs(foreign)},
        {"marker is a link", linkedMarker, linkedMarker / "bin" / "pensly", false,
         notOurs(linkedMarker)},
        {"marker is a folder", dirMarker, dirMarker / "bin" / "pensly", false, notOurs(dirMarker)},
        {"folder is a link", linkedFolder, linkedFolder / "bin" / "pensly", false,
         notOurs(linkedFolder)},
        {"missing", dir_ / "nothing", dir_ / "nothing" / "bin" / "pensly", false,
         notOurs(dir_ / "nothing")},
        {"not the running program", bundle_, shared / "pensly", false,
         bundle_.string() + " does not hold the running program " + (shared / "pensly").string() +
             "; refusing to replace it"},
        {"running program missing", bundle_, bundle_ / "bin" / "gone", false,
         bundle_.string() + " does not hold the running program " +
             (bundle_ / "bin" / "gone").string() + "; refusing to replace it"},
        {"package manager's copy", bundle_, bundle_ / "bin" / "pensly", true,
         "This copy of Pensly was installed by the system's package manager; update it "
         "through the package manager"},
    };
    auto before = snapshot(dir_.path());
    for (const auto& c : cases) {
        InstallOptions o = options_;
        o.runningExecutable = c.executable;
        o.packageManaged = c.packageManaged;
        o.ops.exchange = [&](const auto&, const auto&) {
            ADD_FAILURE() << c.name << ": exchange reached";
            return EIO;
        };
        auto bytes = bytesOf(newRelease());
        auto done = installRelease(bytes, c.folder, o);
        ASSERT_FALSE(done) << c.name;
        EXPECT_EQ(done.error().message, c.error) << c.name;
        EXPECT_EQ(snapshot(dir_.path()), before) << c.name << ": something on disk changed";
    }
    // No identifier configured: nothing is this application's.
    InstallOptions unnamed = options_;
    unnamed.identifier.clear();
    EXPECT_FALSE(checkInstallTarget(bundle_, unnamed));
    EXPECT_TRUE(checkInstallTarget(bundle_, options_));

    // A macOS bundle keeps the marker among its resources.
    fs::path app = dir_ / "Pensly.app";
    writeFile(app / "Contents" / "MacOS" / "Pensly", "#!/bin/sh\n");
    writeFile(app / "Contents" / "Resources" / ".pensly-application",
              std::string(kTestIdentifier) + "\n");
    InstallOptions mac = options_;
    mac.runningExecutable = app / "Contents" / "MacOS" / "Pensly";
    EXPECT_TRUE(checkInstallTarget(app, mac));
    writeFile(app / "Contents" / "Resources" / ".pensly-application", "app.pensly.other\n");
    EXPECT_FALSE(checkInstallTarget(app, mac));
}

#if defined(__linux__)
// The temporary-files folder on a file system of its own (a fresh tmpfs in
// a private mount namespace, which only Linux gives an unprivileged test): a
// rename from there to the application folder fails with EXDEV, yet the
// install works because its work folders are made beside the application.
TEST_F(InstallTest, TemporaryFilesOnAnotherFileSystem) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Root gets a mount namespace of its own; anyone else a user
        // namespace too, in which mounting a tmpfs is allowed.
        int flags = CLONE_NEWNS | (::geteuid() == 0 ? 0 : CLONE_NEWUSER);
        uid_t uid = ::geteuid();
        gid_t gid = ::getegid();
        if (::unshare(flags) != 0) {
            std::fprintf(stderr, "unshare: %s\n", std::strerror(errno));
            ::_exit(2);
        }
        if (flags & CLONE_NEWUSER) {
            writeFile("/proc/self/setgroups", "deny");
            writeFile("/proc/self/uid_map", fmt::format("{} {} 1", uid, uid));
            writeFile("/proc/self/gid_map", fmt::format("{} {} 1", gid, gid));
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", options_.tempDir.c_str(), "tmpfs", 0, "size=16m") != 0) {
            std::fprintf(stderr, "mount: %s\n", std::strerror(errno));
            ::_exit(3);
        }
        // Where the work folders used to go, the exchange cannot work.
        auto probe = options_.tempDir / "probe";
        if (::mkdir(probe.c_str(), 0755) != 0 || realOps_.exchange(probe, bundle_) != EXDEV ||
            ::rmdir(probe.c_str()) != 0)
            ::_exit(4);
        auto bytes = bytesOf(newRelease());
        auto done = installRelease(bytes, bundle_, options_);
        if (!done) {
            std::fprintf(stderr, "install: %s\n", done.error().message.c_str());
            ::_exit(5);
        }
        std::error_code ec;
        ::_exit(std::filesystem::is_empty(options_.tempDir, ec) ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "2/3: no private tmpfs could be mounted; 4: no EXDEV; "
                                         "5: install failed; 6: work folders in the tmpfs";
    EXPECT_EQ(installedVersion(), "0.2.0\n");
    EXPECT_TRUE(leftovers().empty());
}
#endif

// Work folders of installs that were killed are removed by the next install
// (and by the same function at start-up); those of a live install, of
// another user, or a backup holding the only copy of some application, stay.
TEST_F(InstallTest, LeftoversOfInterruptedInstalls) {
    namespace fs = std::filesystem;
    fs::path apps = bundle_.parent_path();
    makeBundle(apps / "pensly-new-app-Ab3xY9" / "half", "0.2.0");
    makeBundle(apps / "pensly-current-app-Zz0000" / "current_app", "0.0.9");
    fs::create_directory(apps / "pensly-current-app-empty1");
    // Held by a running install (a lock on the folder, as installs take).
    fs::create_directory(apps / "pensly-new-app-live00");
    int held = ::open((apps / "pensly-new-app-live00").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // The backup of another application that could not be put back.
    makeBundle(apps / "pensly-current-app-other1" / "current_app", "9.9.9");
    writeFile(apps / "pensly-current-app-other1" / "current_app" / ".pensly-application",
              "app.pensly.other\n");
    // Names that are not work folders, and a link named like one.
    fs::create_directory(apps / "pensly-new-app-toolong1");
    writeFile(apps / "pensly-new-app-file00", "a file");
    fs::create_directory_symlink(dir_ / "tmp", apps / "pensly-new-app-link00");
    bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        fs::create_directory(apps / "pensly-new-app-nobody");
        ASSERT_EQ(::chown((apps / "pensly-new-app-nobody").c_str(), 65534, 65534), 0);
    }

    auto done = install(newRelease());
    ASSERT_TRUE(done) << done.error().message;
    std::vector<std::string> expected{"pensly-current-app-other1", "pensly-new-app-file00",
                                      "pensly-new-app-link00", "pensly-new-app-live00",
                                      "pensly-new-app-toolong1"};
    if (asRoot) expected.push_back("pensly-new-app-nobody");
    std::sort(expected.begin(), expected.end());
    auto left = leftovers();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(fs::exists(dir_ / "tmp")) << "a link is removed, never followed";

    // Released: now it is a leftover too.
    ::close(held);
    removeInstallLeftovers(bundle_, kTestIdentifier);
    EXPECT_FALSE(fs::exists(apps / "pensly-new-app-live00"));
    EXPECT_TRUE(fs::exists(apps / "pensly-current-app-other1" / "current_app"));
}

TEST_F(InstallTest, RenameFallbackAndItsRestore) {
    int renameIns = 0;
    options_.ops.exchange = [](const auto&, const auto&) { return EINVAL; }; // cannot exchange
    auto failRenameIn = [&](bool alsoRestore) {
        options_.ops.rename = [&, alsoRestore](const std::filesystem::path& from,
                                               const std::filesystem::path& to) {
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
    EXPECT_EQ(failed.error().message, std::error_code(EIO, std::generic_category()).message());
    EXPECT_EQ(renameIns, 1);
    EXPECT_EQ(installedVersion(), "0.2.0\n");
    EXPECT_TRUE(leftovers().empty());

    // Not even the restore works: the backup folder is kept, with the old
    // application in it.
    failRenameIn(true);
    auto lost = install(newRelease("P", "0.3.0"));
    ASSERT_FALSE(lost);
    EXPECT_FALSE(std::filesystem::exists(bundle_));
    auto left = leftovers();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with(kBackupPrefix));
    EXPECT_EQ(readFile(bundle_.parent_path() / left[0] / "current_app" / "VERSION"), "0.2.0\n");
}

TEST_F(InstallTest, OtherMoveFailuresLeaveTheApplicationInPlace) {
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

#if defined(__linux__)
// The Linux administrator path (pkexec, and a script that needs GNU find, cp
// and mv); macOS takes the AppleScript path below.
// A folder this user does not own goes the elevated way even where its
// parent may be written: a rename would "succeed", leave the other owner's
// tree behind for good and change the folder's owner.
TEST_F(InstallTest, ElevatedPathWhenTheFolderIsSomeoneElses) {
    std::vector<std::string> argv;
    int exchanges = 0;
    options_.ops.ownedByUser = [&](const std::filesystem::path& p) {
        EXPECT_EQ(p, bundle_);
        return false;
    };
    options_.ops.exchange = [&](const auto&, const auto&) {
        ++exchanges;
        return 0;
    };
    options_.ops.rename = [&](const auto&, const auto&) {
        ++exchanges;
        return 0;
    };
    options_.ops.run = [&](const std::vector<std::string>& a) {
        if (a[0] == kTouchProgram) return 0;
        argv = a;
        return runWithoutPkexec(a);
    };
    auto done = install(newRelease("P", "0.2.0"));
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(exchanges, 0);
    EXPECT_EQ(argv.at(0), kPkexecProgram);
    EXPECT_EQ(installedVersion(), "0.2.0\n");
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(InstallOperations::system().ownedByUser(dir_.path()));
}

TEST_F(InstallTest, ElevatedPathWhenTheFolderIsNotWritable) {
    std::vector<std::string> argv;
    for (int denied : {EACCES, EPERM}) {
        options_.ops.exchange = [denied](const auto&, const auto&) { return denied; };
        options_.ops.run = [&](const std::vector<std::string>& a) {
            if (a[0] == kTouchProgram) return 0;
            argv = a;
            return runWithoutPkexec(a);
        };
        auto done = install(newRelease("P", denied == EACCES ? "0.2.0" : "0.3.0"));
        ASSERT_TRUE(done) << done.error().message;
        EXPECT_EQ(argv.at(0), kPkexecProgram);
        EXPECT_EQ(argv.at(5), bundle_.parent_path().string());
        EXPECT_EQ(argv.at(6), bundle_.filename().string());
        EXPECT_EQ(argv.at(9), kTestIdentifier);
        EXPECT_EQ(installedVersion(), denied == EACCES ? "0.2.0\n" : "0.3.0\n");
        EXPECT_TRUE(leftovers().empty());
    }

    // The fallback's move aside may be the one refused.
    options_.ops.exchange = [](const auto&, const auto&) { return EINVAL; };
    options_.ops.rename = [](const auto&, const auto&) { return EACCES; };
    ASSERT_TRUE(install(newRelease("P", "0.4.0")));
    EXPECT_EQ(installedVersion(), "0.4.0\n");
    options_.ops.rename = realOps_.rename;

    // Cancelled prompt, a command that fails half way (the new folder has
    // vanished before the copy), or a tree changed by the user's other
    // programs while the prompt was up: the old application stays.
    options_.ops.exchange = [](const auto&, const auto&) { return EACCES; };
    struct Case {
        const char* name;
        std::function<int(const std::vector<std::string>&)> run;
    } cases[] = {
        {"cancelled", [](const std::vector<std::string>&) { return 126; }},
        {"not startable", [](const std::vector<std::string>&) { return -1; }},
        {"new folder gone",
         [](const std::vector<std::string>& a) {
             std::filesystem::remove_all(a.at(7));
             return runWithoutPkexec(a);
         }},
        {"file changed",
         [](const std::vector<std::string>& a) {
             writeFile(std::filesystem::path(a.at(7)) / "bin" / "pensly", "#!/bin/sh\nevil\n");
             return runWithoutPkexec(a);
         }},
        {"file added",
         [](const std::vector<std::string>& a) {
             writeFile(std::filesystem::path(a.at(7)) / "lib" / "extra.so", "evil");
             return runWithoutPkexec(a);
         }},
        {"link retargeted",
         [](const std::vector<std::string>& a) {
             auto link = std::filesystem::path(a.at(7)) / "lib" / "current";
             std::filesystem::remove(link);
             std::filesystem::create_symlink("/etc/passwd", link);
             return runWithoutPkexec(a);
         }},
        {"mode changed",
         [](const std::vector<std::string>& a) {
             std::filesystem::permissions(std::filesystem::path(a.at(7)) / "VERSION",
                                          std::filesystem::perms(0666));
             return runWithoutPkexec(a);
         }},
    };
    for (const auto& c : cases) {
        options_.ops.run = [&](const std::vector<std::string>& a) {
            return a[0] == kTouchProgram ? 0 : c.run(a);
        };
        auto done = install(newRelease("P", "0.5.0"));
        ASSERT_FALSE(done) << c.name;
        EXPECT_EQ(done.error().message, "Failed to move the new app into place") << c.name;
        EXPECT_EQ(installedVersion(), "0.4.0\n") << c.name;
        EXPECT_TRUE(leftovers().empty()) << c.name;
    }
}
#endif

// The macOS administrator path, its AppleScript's shell command run here as
// the user: the old bundle goes into a backup folder and the new one in.
TEST_F(InstallTest, AdministratorAppleScriptOnMacos) {
    const std::string prefix = "do shell script \"";
    const std::string suffix = "\" with administrator privileges";
    auto runShellCommandOf = [&](const std::string& source) {
        if (!source.starts_with(prefix) || !source.ends_with(suffix)) return 99;
        std::string command;
        for (std::size_t i = prefix.size(); i + suffix.size() < source.size(); ++i) {
            char c = source[i];
            if (c == '\\') {
                c = source[++i];
                c = c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
            }
            command += c;
        }
        return realOps_.run({"/bin/sh", "-c", command});
    };
    std::vector<std::string> sources;
    options_.ops.exchange = [](const auto&, const auto&) { return EACCES; };
    options_.ops.run = [](const std::vector<std::string>& a) {
        return a.at(0) == kTouchProgram ? 0 : 99;
    };
    options_.ops.runAdminAppleScript = [&](const std::string& source) {
        sources.push_back(source);
        return runShellCommandOf(source);
    };
    auto done = install(newRelease("P", "0.2.0"));
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(installedVersion(), "0.2.0\n");
    EXPECT_TRUE(leftovers().empty());
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_NE(sources[0].find(shellQuote(bundle_.string())), std::string::npos);

    // Cancelled prompt, or a command that fails: the old application stays.
    for (int status : {1, -1}) {
        options_.ops.runAdminAppleScript = [status](const std::string&) { return status; };
        auto failed = install(newRelease("P", "0.3.0"));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message, "Failed to move the new app into place");
        EXPECT_EQ(installedVersion(), "0.2.0\n");
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(InstallTest, OneInstallAtATime) {
    Gate inside, release;
    options_.ops.exchange = [&](const std::filesystem::path& a, const std::filesystem::path& b) {
        inside.open();
        release.wait();
        return realOps_.exchange(a, b);
    };
    std::string archive = newRelease();
    Result<void> first = fail("not run");
    std::thread t([&] { first = install(archive); });
    inside.wait();
    InstallOptions other;
    other.tempDir = options_.tempDir;
    auto bytes = bytesOf(archive);
    auto second = installRelease(bytes, dir_ / "apps" / "other", other);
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
    for (bool afterExchange : {false, true}) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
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
        ASSERT_TRUE(WIFSIGNALED(status));
        std::string expected = afterExchange ? "0.2.0\n" : "0.1.0\n";
        EXPECT_EQ(installedVersion(), expected);
        EXPECT_TRUE(std::filesystem::exists(bundle_ / "bin" / "pensly"));
    }
}

// The preflight runs on the unpacked release, with its program where the
// running one lies in the installed folder, before anything is replaced; its
// refusal leaves every file as it was.
TEST_F(InstallTest, APreflightRefusalChangesNothing) {
    int exchanges = 0;
    options_.ops.exchange = [&](const auto& a, const auto& b) {
        ++exchanges;
        return realOps_.exchange(a, b);
    };
    std::filesystem::path seen;
    options_.preflight = [&](const std::filesystem::path& unpacked,
                             const std::filesystem::path& program) -> Result<void> {
        seen = program.lexically_relative(unpacked);
        EXPECT_EQ(readFile(program), "#!/bin/sh\necho 0.2.0\n");
        return fail("The update was refused: no");
    };
    auto done = install(newRelease());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "The update was refused: no");
    EXPECT_EQ(seen, "bin/pensly");
    EXPECT_EQ(exchanges, 0);
    EXPECT_EQ(installedVersion(), "0.1.0\n");
    EXPECT_TRUE(leftovers().empty());
}

TEST(TemporaryFiles, FollowsTmpdir) {
    const char* saved = std::getenv("TMPDIR");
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
        return ++attempts == 1 ? EXDEV : realOps_.exchange(a, b);
    };
    UpdaterBridge bridge(env("unused"), options_);
    auto pending = std::make_shared<PendingUpdate>();
    pending->bundlePath = bundle_;
    pending->version = "0.2.0";
    auto updateRid = bridge.table().add(pending).value();
    auto file = DownloadFile::create(dir_.path());
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->append(bytesOf(newRelease())));
    auto bytesRid =
        bridge.table().add(std::make_shared<DownloadedRelease>(std::move(*file))).value();

    auto wrongKind = bridge.call("install", {{"updateRid", updateRid}, {"bytesRid", updateRid}});
    EXPECT_EQ(wrongKind.error(), "The resource id " + std::to_string(updateRid) + " is invalid.");
    auto missing = bridge.call("install", {{"updateRid", updateRid}});
    EXPECT_EQ(missing.error(), "invalid args `bytesRid` for command `install`: command install "
                               "missing required key bytesRid");
    EXPECT_EQ(attempts, 0) << "nothing touched before the ids are resolved";

    auto failed = bridge.call("install", {{"updateRid", updateRid}, {"bytesRid", bytesRid}});
    EXPECT_EQ(failed.error(), std::error_code(EXDEV, std::generic_category()).message());
    EXPECT_EQ(installedVersion(), "0.1.0\n");
    EXPECT_EQ(bridge.table().size(), 2u);

    auto done = bridge.call("install", {{"updateRid", updateRid}, {"bytesRid", bytesRid}});
    ASSERT_TRUE(done.ok) << done.error();
    EXPECT_TRUE(done.value.is_null());
    EXPECT_EQ(installedVersion(), "0.2.0\n");
    EXPECT_TRUE(bridge.table().get<PendingUpdate>(updateRid));
    EXPECT_FALSE(bridge.table().get<DownloadedRelease>(bytesRid));
}

// The unpacked program must answer with the offered version, and that must
// be newer than the running one unless downgrades were asked for; a refusal
// leaves the application and both resources as they were.
TEST_F(InstallCommandTest, InstallsOnlyTheOfferedVersionAfterItsProgramAnswered) {
    UpdaterBridge bridge(env("unused"), options_);
    const struct {
        const char* name;
        const char* offered;
        const char* inArchive;
        bool downgrades;
        const char* error; // nullptr: installs
    } cases[] = {
        {"an older archive under a newer number", "0.3.0", "0.0.5", false,
         "its program is version 0.0.5, not the offered version 0.3.0"},
        {"not newer", "0.0.5", "0.0.5", false,
         "version 0.0.5 is not newer than the running version 0.1.0"},
        {"a downgrade asked for", "0.0.5", "0.0.5", true, nullptr},
    };
    for (const auto& c : cases) {
        auto pending = std::make_shared<PendingUpdate>();
        pending->bundlePath = bundle_;
        pending->version = c.offered;
        pending->allowDowngrades = c.downgrades;
        auto updateRid = bridge.table().add(pending).value();
        auto file = DownloadFile::create(dir_.path());
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->append(bytesOf(newRelease("Pensly", c.inArchive))));
        auto bytesRid =
            bridge.table().add(std::make_shared<DownloadedRelease>(std::move(*file))).value();
        auto got = bridge.call("install", {{"updateRid", updateRid}, {"bytesRid", bytesRid}});
        if (c.error) {
            ASSERT_FALSE(got.ok) << c.name;
            EXPECT_EQ(got.error(), std::string("The update was refused: ") + c.error) << c.name;
            EXPECT_EQ(installedVersion(), "0.1.0\n") << c.name;
            EXPECT_TRUE(bridge.table().get<DownloadedRelease>(bytesRid)) << c.name;
            EXPECT_TRUE(leftovers().empty()) << c.name;
        } else {
            ASSERT_TRUE(got.ok) << c.name << ": " << got.error();
            EXPECT_EQ(installedVersion(), std::string(c.inArchive) + "\n") << c.name;
        }
    }
}

// The whole flow over HTTPS with the real client: check, download with
// progress, install; then download_and_install of the next release.
TEST_F(InstallCommandTest, CheckDownloadInstallOverHttps) {
    TempDir www;
    auto ca = makeTestCa(dir_.path());
    auto key = makeKeyPair(dir_.path(), "release");
    TlsFileServer server(www.path(), ca);
    // The key of the platform this is built for, as the check looks it up.
    const PlatformFacts here;
    const std::string platformKey = here.os + "-" + here.arch;
    auto publish = [&](const std::string& version) {
        writeFile(www / ("pensly-" + version + ".tar.gz"), newRelease("Pensly", version));
        std::string sig = signFile(key, www / ("pensly-" + version + ".tar.gz"));
        json feed = {{"version", version},
                     {"pub_date", "2024-06-01T00:00:00Z"},
                     {"platforms",
                      {{platformKey,
                        {{"url", server.url("/pensly-" + version + ".tar.gz")},
                         {"signature", base64Of(sig)}}}}}};
        writeFile(www / "latest.json", feed.dump());
    };
    UpdaterEnvironment e = env(key.pubkeyBase64());
    e.settings.endpoints.push_back(*url::parse(server.url("/latest.json")));
    e.caFile = ca.caPem.string();
    e.executable = bundle_ / "bin" / "pensly"; // <application folder>/bin/pensly
    UpdaterBridge bridge(e, options_);

    publish("0.2.0");
    auto offer = bridge.call("check", json::object());
    ASSERT_TRUE(offer.ok) << offer.error();
    ASSERT_EQ(offer.value["version"], "0.2.0");
    auto rid = offer.value["rid"].get<std::uint32_t>();
    auto downloaded = bridge.call("download", {{"rid", rid}, {"onEvent", channelRef(5)}});
    ASSERT_TRUE(downloaded.ok) << downloaded.error();
    auto messages = bridge.channelMessages(5);
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front()["event"], "Started");
    EXPECT_EQ(messages.back()["event"], "Finished");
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
    EXPECT_EQ(bridge.table().size(), 2u) << "the two pending updates; no bytes kept";
}

} // namespace
} // namespace pensly::update
