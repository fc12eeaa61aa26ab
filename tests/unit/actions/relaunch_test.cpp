// What a relaunch starts: the bundle's current executable named by its
// Info.plist, and nothing at all for an executable reached through a link.
#include "actions/relaunch.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pensly::actions {
namespace {

namespace fs = std::filesystem;

// Under the canonical temporary folder: macOS's is reached through the
// /var link, and a link on the way is what makes a path untrusted here.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern =
            (fs::canonical(fs::temp_directory_path()) / "pensly-relaunch-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

enum class Format { Xml, Binary };

// A property list made with libplist, in either of its file formats.
std::string plistBytes(plist_t root, Format format) {
    char* data = nullptr;
    uint32_t length = 0;
    if (format == Format::Xml)
        plist_to_xml(root, &data, &length);
    else
        plist_to_bin(root, &data, &length);
    std::string bytes(data, length);
    if (format == Format::Xml)
        plist_to_xml_free(data);
    else
        plist_to_bin_free(data);
    plist_free(root);
    return bytes;
}

plist_t dictWith(const std::function<void(plist_t)>& fill) {
    plist_t dict = plist_new_dict();
    fill(dict);
    return dict;
}

TEST(RelaunchTarget, TheBundleExecutableNamedByInfoPlist) {
    struct Case {
        std::string name;
        std::function<plist_t()> root; // nullptr: no Info.plist at all
        std::string garbage;           // written instead when not empty
        std::string expected;          // file name under MacOS
    };
    const std::vector<Case> cases = {
        {"renamed executable",
         [] {
             return dictWith([](plist_t d) {
                 plist_dict_set_item(d, "CFBundleExecutable", plist_new_string("Pensly New"));
                 plist_dict_set_item(d, "CFBundleName", plist_new_string("Pensly"));
             });
         },
         "", "Pensly New"},
        {"key missing",
         [] {
             return dictWith(
                 [](plist_t d) { plist_dict_set_item(d, "CFBundleName", plist_new_string("x")); });
         },
         "", "pensly"},
        {"key not a text",
         [] {
             return dictWith([](plist_t d) {
                 plist_dict_set_item(d, "CFBundleExecutable", plist_new_uint(7));
             });
         },
         "", "pensly"},
        {"not a dictionary",
         [] {
             plist_t array = plist_new_array();
             plist_array_append_item(array, plist_new_string("CFBundleExecutable"));
             return array;
         },
         "", "pensly"},
        {"no Info.plist", nullptr, "", "pensly"},
        {"unreadable Info.plist", nullptr, "this is not a property list", "pensly"},
    };
    for (Format format : {Format::Xml, Format::Binary}) {
        for (const auto& c : cases) {
            TempDir dir;
            fs::path macos = dir.path / "Pensly.app" / "Contents" / "MacOS";
            fs::path exe = macos / "pensly";
            writeFile(exe, "");
            if (c.root) writeFile(macos.parent_path() / "Info.plist", plistBytes(c.root(), format));
            if (!c.garbage.empty()) writeFile(macos.parent_path() / "Info.plist", c.garbage);
            EXPECT_EQ(relaunchTarget(exe), macos / c.expected)
                << c.name << (format == Format::Xml ? " (XML)" : " (binary)");
        }
    }
}

TEST(RelaunchTarget, OutsideABundleTheExecutableItself) {
    TempDir dir;
    auto plist = [] {
        return plistBytes(dictWith([](plist_t d) {
                              plist_dict_set_item(d, "CFBundleExecutable",
                                                  plist_new_string("other"));
                          }),
                          Format::Xml);
    };
    // Only ".../Contents/MacOS/<exe>" counts as a bundle, with Info.plist in Contents.
    const std::vector<std::pair<fs::path, fs::path>> layouts = {
        {"bin/pensly", "bin/Info.plist"},
        {"Other/MacOS/pensly", "Other/Info.plist"},
        {"Contents/Bin/pensly", "Contents/Info.plist"},
        {"contents/macos/pensly", "contents/Info.plist"},
    };
    for (const auto& [exe, info] : layouts) {
        writeFile(dir.path / exe, "");
        writeFile(dir.path / info, plist());
        EXPECT_EQ(relaunchTarget(dir.path / exe), dir.path / exe) << exe;
    }
}

TEST(ExecutablePath, AnyLinkOnTheWayMeansNoPath) {
    TempDir dir;
    fs::path real = dir.path / "real" / "Pensly.app" / "Contents" / "MacOS";
    writeFile(real / "pensly", "");
    fs::create_directory_symlink(dir.path / "real", dir.path / "linked-dir");
    fs::create_symlink(real / "pensly", real / "pensly-link");

    auto plain = checkedExecutablePath(real / "pensly");
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(*plain, real / "pensly");
    // Folding "." and ".." gives the canonical form when no link is involved.
    auto dotted = checkedExecutablePath(real / "." / ".." / "MacOS" / "pensly");
    ASSERT_TRUE(dotted);
    EXPECT_EQ(*dotted, real / "pensly");

    const std::vector<fs::path> refused = {
        dir.path / "linked-dir" / "Pensly.app" / "Contents" / "MacOS" / "pensly",
        real / "pensly-link",
        // The link is seen even where a ".." would fold it away on paper.
        dir.path / "linked-dir" / ".." / "real" / "Pensly.app" / "Contents" / "MacOS" / "pensly",
        real / "missing",
    };
    for (const auto& path : refused)
        EXPECT_FALSE(checkedExecutablePath(path)) << path;
}

// A relaunch reports a program that cannot be started, and starts one that
// can with the arguments and the name of the process it must wait for.
TEST(StartRelaunch, ReportsFailureAndTellsTheNewInstanceWhomToWaitFor) {
    TempDir dir;
    auto missing = startRelaunch(dir.path / "gone", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              (dir.path / "gone").string() + ": No such file or directory");
    writeFile(dir.path / "plain", "not a program");
    fs::permissions(dir.path / "plain", fs::perms(0644));
    auto denied = startRelaunch(dir.path / "plain", {});
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().message, (dir.path / "plain").string() + ": Permission denied");

    writeFile(
        dir.path / "new",
        "#!/bin/sh\nprintf '%s|%s|%s' \"$1\" \"$2\" \"$PENSLY_RELAUNCHED_BY\" > \"$0.out.tmp\"\n"
        "mv \"$0.out.tmp\" \"$0.out\"\n");
    fs::permissions(dir.path / "new", fs::perms(0755));
    ASSERT_TRUE(startRelaunch(dir.path / "new", {"a b", "c"}));
    std::string said;
    for (int i = 0; i < 1000 && said.empty(); ++i) {
        std::ifstream in(dir.path / "new.out");
        std::getline(in, said);
        if (said.empty()) ::usleep(10000);
    }
    EXPECT_EQ(said, "a b|c|" + std::to_string(::getpid()));
}

// The new instance holds back while the process that started it runs, and
// goes on once it has ended; a variable naming another process is ignored.
TEST(StartRelaunch, TheNewInstanceWaitsForItsStarterToEnd) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        // The starter: its child waits for it; it ends after 500 ms.
        pid_t self = ::getpid();
        pid_t child = ::fork();
        if (child == 0) {
            ::setenv(kRelaunchedByVariable, std::to_string(self).c_str(), 1);
            auto begin = std::chrono::steady_clock::now();
            waitForRelaunchingProcess(std::chrono::seconds(60));
            long waited = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - begin)
                                                .count());
            std::string text =
                std::to_string(waited) + (std::getenv(kRelaunchedByVariable) ? " kept" : "");
            (void)!::write(fds[1], text.data(), text.size());
            ::_exit(0);
        }
        ::usleep(500000);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[64];
    ssize_t got = 0;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    ::waitpid(starter, nullptr, 0);
    ASSERT_FALSE(text.empty());
    EXPECT_GE(std::stol(text), 400) << text;
    EXPECT_LT(std::stol(text), 30000) << text;
    EXPECT_EQ(text.find("kept"), std::string::npos);

    // Not the parent: no wait at all.
    ::setenv(kRelaunchedByVariable, "1", 1);
    auto begin = std::chrono::steady_clock::now();
    waitForRelaunchingProcess(std::chrono::seconds(60));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    EXPECT_EQ(std::getenv(kRelaunchedByVariable), nullptr);
}

} // namespace
} // namespace pensly::actions
