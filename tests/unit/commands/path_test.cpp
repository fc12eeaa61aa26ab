// The path family: path arithmetic as the commands answer it, the Linux and
// macOS directory tables, user-dirs.dirs, and the Resource rule.
#include "commands/path_family.h"

#include "base/ascii.h"

#include "tests/unit/bridge/fake_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <unistd.h>

namespace pensly::commands {
namespace {

using bridge::testing::FakeHost;
using bridge::testing::invoke;
using nlohmann::json;

TEST(PathFamily, PathArithmeticAsTheCommandsAnswer) {
    FakeHost host;
    // Each case drives one command through the bridge handler, exactly as a page call would. The
    // expected text is "ok " plus the JSON result, or "error " plus the JSON-quoted message.
    auto family = bridge::handlerOf(pathFamily("app.pensly.desktop"));
    struct Case {
        std::string command;
        json args;
        std::string reply;
    };
    // Join and normalize differ on an empty result. normalize("a/..") answers "", but
    // join(["a",".."]) answers ".". A trailing separator survives normalize ("a/b/" stays "a/b/")
    // but not join. A leading ".." on a relative path is dropped, so "../a" becomes "a".
    const Case cases[] = {
        // normalize: "." dropped, ".." removes the component before it
        {"normalize", {{"path", "a/./b/../c"}}, R"(ok "a/c")"},
        {"normalize", {{"path", "."}}, R"(ok ".")"},
        {"normalize", {{"path", ".."}}, R"(ok "..")"},
        {"normalize", {{"path", "a/b/"}}, R"(ok "a/b/")"},
        {"normalize", {{"path", "a/b\\"}}, R"(ok "a/b\\")"},
        {"normalize", {{"path", "a/b/.."}}, R"(ok "a")"},
        {"normalize", {{"path", "a/b/../"}}, R"(ok "a/")"},
        {"normalize", {{"path", "/a//b///c"}}, R"(ok "/a/b/c")"},
        {"normalize", {{"path", "/../a"}}, R"(ok "/a")"},
        {"normalize", {{"path", "../a"}}, R"(ok "a")"},
        {"normalize", {{"path", "/"}}, R"(ok "/")"},
        {"normalize", {{"path", "a/.."}}, R"(ok "")"},
        {"normalize", {{"path", ""}}, R"(ok "")"},
        {"normalize", {{"path", "./"}}, R"(ok "")"},
        // join: a separator after each element, then normalised
        {"join", {{"paths", {"a", "b"}}}, R"(ok "a/b")"},
        {"join", {{"paths", json::array()}}, R"(ok ".")"},
        {"join", {{"paths", {"a/", "b/"}}}, R"(ok "a/b")"},
        {"join", {{"paths", {"a", "/b"}}}, R"(ok "a/b")"},
        {"join", {{"paths", {"/a", "..", "b", "."}}}, R"(ok "/b")"},
        {"join", {{"paths", {"a", ".."}}}, R"(ok ".")"},
        // An empty element adds nothing; it must not make the join absolute.
        {"join", {{"paths", {"", "a"}}}, R"(ok "a")"},
        {"join", {{"paths", {"a", "", "b"}}}, R"(ok "a/b")"},
        // resolve: absolute elements restart, the result is normalised
        {"resolve", {{"paths", {"/x", "y", "../z"}}}, R"(ok "/x/z")"},
        {"resolve", {{"paths", {"/x", "/y/./w/"}}}, R"(ok "/y/w")"},
        {"resolve", {{"paths", {"/", ".."}}}, R"(ok "/")"},
        // dirname: the path without its last component
        {"dirname", {{"path", "/x/report.txt"}}, R"(ok "/x")"},
        {"dirname", {{"path", "/x"}}, R"(ok "/")"},
        {"dirname", {{"path", "a/b/"}}, R"(ok "a")"},
        {"dirname", {{"path", "a/./b"}}, R"(ok "a")"},
        {"dirname", {{"path", "a"}}, R"(ok "")"},
        {"dirname", {{"path", "/"}}, R"(error "path does not have a parent")"},
        {"dirname", {{"path", ""}}, R"(error "path does not have a parent")"},
        // extname: after the last dot of the last component
        {"extname", {{"path", "/x/report.txt"}}, R"(ok "txt")"},
        {"extname", {{"path", "archive.tar.gz"}}, R"(ok "gz")"},
        {"extname", {{"path", "dir.d/"}}, R"(ok "d")"},
        {"extname", {{"path", "name."}}, R"(ok "")"},
        {"extname", {{"path", "/x/README"}}, R"(error "path does not have an extension")"},
        {"extname", {{"path", ".bashrc"}}, R"(error "path does not have an extension")"},
        {"extname", {{"path", "x.d/.."}}, R"(error "path does not have an extension")"},
        {"extname", {{"path", "/"}}, R"(error "path does not have an extension")"},
        // basename: the last component, optionally without a suffix
        {"basename", {{"path", "/x/report.txt"}, {"ext", ".txt"}}, R"(ok "report")"},
        {"basename", {{"path", "/x/report.txt"}}, R"(ok "report.txt")"},
        {"basename", {{"path", "/x/report.txt"}, {"ext", ".md"}}, R"(ok "report.txt")"},
        {"basename", {{"path", "/x/report.txt"}, {"ext", nullptr}}, R"(ok "report.txt")"},
        {"basename", {{"path", "a/b/"}}, R"(ok "b")"},
        {"basename", {{"path", "a/."}}, R"(ok "a")"},
        {"basename", {{"path", "/"}}, R"(error "path does not have a basename")"},
        {"basename", {{"path", "a/.."}}, R"(error "path does not have a basename")"},
        {"basename", {{"path", ""}}, R"(error "path does not have a basename")"},
        // is_absolute
        {"is_absolute", {{"path", "/a"}}, "ok true"},
        {"is_absolute", {{"path", "a/b"}}, "ok false"},
        {"is_absolute", {{"path", ""}}, "ok false"},
        // arguments
        {"normalize", json::object(),
         "error \"invalid args `path` for command `normalize`: command normalize missing required "
         "key path\""},
        {"join",
         {{"paths", "a"}},
         "error \"invalid args `paths` for command `join`: invalid type: string \\\"a\\\", "
         "expected a sequence\""},
        {"basename",
         {{"path", "a"}, {"ext", 1}},
         "error \"invalid args `ext` for command `basename`: invalid type: integer `1`, expected "
         "a string\""},
    };
    // Every case must be claimed by the family. The failure message carries the dumped args,
    // because several cases share a command name.
    for (const auto& c : cases) {
        auto out = invoke(family, host, c.command, c.args);
        EXPECT_TRUE(out.handled) << c.command;
        EXPECT_EQ(out.text(), c.reply) << c.command << " " << c.args.dump();
    }
    // An unknown command name is not handled at all. That leaves it for another family, instead of
    // answering with an error.
    EXPECT_FALSE(invoke(family, host, "canonicalize", json::object()).handled);
}

// The test changes the process-wide working directory, so it has to restore it before returning.
// Otherwise later tests would run inside a directory that has been removed.
TEST(PathFamily, ResolveStartsFromTheWorkingDirectoryAndReportsOneThatIsGone) {
    FakeHost host;
    auto family = bridge::handlerOf(pathFamily("app.pensly.desktop"));
    // The starting directory is kept so the last step can return to it.
    const auto start = std::filesystem::current_path();
    // The process id in the name keeps concurrent test processes from sharing, and then deleting,
    // each other's directory.
    auto made =
        std::filesystem::temp_directory_path() / ("pensly-path-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(made / "sub");
    // The working directory is read back with symlinks resolved. So the expected results are built
    // from the canonical form of the temporary path, not from the path as created.
    const auto real = std::filesystem::canonical(made);
    std::filesystem::current_path(made / "sub");

    // Starting from made/sub, ".." leaves sub and "x" is appended, which gives <real>/x.
    EXPECT_EQ(invoke(family, host, "resolve", {{"paths", {"..", "x"}}}).text(),
              "ok " + json((real / "x").string()).dump());
    // With no elements, resolve answers the working directory itself.
    EXPECT_EQ(invoke(family, host, "resolve", {{"paths", json::array()}}).text(),
              "ok " + json((real / "sub").string()).dump());

    // A working directory that was removed cannot be read.
    std::filesystem::remove_all(made);
    // Once the directory is removed, reading the working directory fails. The system's error text
    // is passed through in the reply.
    EXPECT_EQ(invoke(family, host, "resolve", {{"paths", {"a"}}}).text(),
              R"(error "failed to read current dir: No such file or directory")");
    // The path is restored even if an expectation above failed, since EXPECT_EQ does not return
    // early.
    std::filesystem::current_path(start);
}

// These are fixed facts, so the tables can be checked without the real environment. env and
// userDirs stay empty, so every kind takes its default.
DirectoryFacts sampleFacts() {
    DirectoryFacts facts;
    facts.home = "/home/ann";
    facts.identifier = "app.pensly.desktop";
    facts.resourceDir = "/opt/pensly/share/app.pensly.desktop";
    facts.tempDir = "/tmp";
    return facts;
}

// Kind -> expected directory ("" for "unknown path").
using Table = std::vector<std::pair<DirectoryKind, std::string>>;

// expectTable asks the table for every listed kind. An empty expected path means the table must
// fail with "unknown path". The count of 23 catches a kind left out of the expected list.
void expectTable(DirectoryTable table, const DirectoryFacts& facts, const Table& expected,
                 const char* what) {
    ASSERT_EQ(expected.size(), 23u) << what << ": every kind has a row";
    for (const auto& [kind, path] : expected) {
        auto got = table(kind, facts);
        // The kind is printed as its number in failure messages.
        auto kindNumber = static_cast<unsigned>(kind);
        if (path.empty()) {
            // The streamed *got is evaluated only when the assertion fails, which is exactly when
            // got holds a value.
            ASSERT_FALSE(got) << what << " kind " << kindNumber << " gave " << *got;
            EXPECT_EQ(got.error().message, "unknown path") << what << " kind " << kindNumber;
        } else {
            // Likewise, got.error() is read only on failure, when there is no value.
            ASSERT_TRUE(got) << what << " kind " << kindNumber << ": " << got.error().message;
            EXPECT_EQ(*got, path) << what << " kind " << kindNumber;
        }
    }
}

TEST(PathFamily, MacosTable) {
    using K = DirectoryKind;
    const std::string as = "/home/ann/Library/Application Support";
    // On macOS, Config, Data and LocalData share Application Support. The App* kinds append the
    // identifier, and Executable, Runtime and Template have no directory.
    expectTable(macosDirectory, sampleFacts(),
                {{K::Audio, "/home/ann/Music"},
                 {K::Cache, "/home/ann/Library/Caches"},
                 {K::Config, as},
                 {K::Data, as},
                 {K::LocalData, as},
                 {K::Document, "/home/ann/Documents"},
                 {K::Download, "/home/ann/Downloads"},
                 {K::Picture, "/home/ann/Pictures"},
                 {K::Public, "/home/ann/Public"},
                 {K::Video, "/home/ann/Movies"},
                 {K::Resource, "/opt/pensly/share/app.pensly.desktop"},
                 {K::Temp, "/tmp"},
                 {K::AppConfig, as + "/app.pensly.desktop"},
                 {K::AppData, as + "/app.pensly.desktop"},
                 {K::AppLocalData, as + "/app.pensly.desktop"},
                 {K::AppCache, "/home/ann/Library/Caches/app.pensly.desktop"},
                 {K::AppLog, "/home/ann/Library/Logs/app.pensly.desktop"},
                 {K::Desktop, "/home/ann/Desktop"},
                 {K::Executable, ""},
                 {K::Font, "/home/ann/Library/Fonts"},
                 {K::Home, "/home/ann"},
                 {K::Runtime, ""},
                 {K::Template, ""}},
                "macOS");
}

TEST(PathFamily, LinuxTableWithDefaultsAndWithTheUsersSettings) {
    using K = DirectoryKind;
    // The first pass, with no environment or user-dirs settings, shows the default below the home
    // directory for each kind.
    expectTable(linuxDirectory, sampleFacts(),
                {{K::Audio, "/home/ann/Music"},
                 {K::Cache, "/home/ann/.cache"},
                 {K::Config, "/home/ann/.config"},
                 {K::Data, "/home/ann/.local/share"},
                 {K::LocalData, "/home/ann/.local/share"},
                 {K::Document, "/home/ann/Documents"},
                 {K::Download, "/home/ann/Downloads"},
                 {K::Picture, "/home/ann/Pictures"},
                 {K::Public, "/home/ann/Public"},
                 {K::Video, "/home/ann/Videos"},
                 {K::Resource, "/opt/pensly/share/app.pensly.desktop"},
                 {K::Temp, "/tmp"},
                 {K::AppConfig, "/home/ann/.config/app.pensly.desktop"},
                 {K::AppData, "/home/ann/.local/share/app.pensly.desktop"},
                 {K::AppLocalData, "/home/ann/.local/share/app.pensly.desktop"},
                 {K::AppCache, "/home/ann/.cache/app.pensly.desktop"},
                 {K::AppLog, "/home/ann/.local/state/app.pensly.desktop/logs"},
                 {K::Desktop, "/home/ann/Desktop"},
                 {K::Executable, "/home/ann/.local/bin"},
                 {K::Font, "/home/ann/.local/share/fonts"},
                 {K::Home, "/home/ann"},
                 {K::Runtime, ""},
                 {K::Template, "/home/ann/Templates"}},
                "Linux defaults");

    // A relative XDG_CACHE_HOME is ignored, and an empty XDG_BIN_HOME falls back to ~/.local/bin.
    // The trailing slash of "/data/" is kept for Data, but it is not doubled when the identifier
    // is appended ("/data/app.pensly.desktop"). Font is also derived from the data home
    // ("/data/fonts").
    auto facts = sampleFacts();
    facts.env = {{"XDG_CONFIG_HOME", "/cfg"},    {"XDG_DATA_HOME", "/data/"},
                 {"XDG_CACHE_HOME", "relative"}, {"XDG_STATE_HOME", "/state"},
                 {"XDG_BIN_HOME", ""},           {"XDG_RUNTIME_DIR", "/run/user/1000"}};
    // parseUserDirs substitutes the given home for a "$HOME" prefix. It skips the comment line,
    // accepts leading blanks and spaces around "=", trims the trailing slash (Download), and
    // unescapes \" (Template). Lines it rejects fall back to the defaults: the unquoted Music, the
    // relative Pictures, and "$HOMEVIDEOS", which is not "$HOME/…". A bare "$HOME" gives the home
    // itself (Public).
    facts.userDirs = parseUserDirs(R"(# written by xdg-user-dirs-update
XDG_DESKTOP_DIR="$HOME/Schreibtisch"
XDG_DOCUMENTS_DIR="$HOME/Dokumente"
  XDG_DOWNLOAD_DIR = "/mnt/big/Downloads/"
XDG_MUSIC_DIR=$HOME/unquoted
XDG_PICTURES_DIR="relative/Pictures"
XDG_VIDEOS_DIR="$HOMEVIDEOS"
XDG_TEMPLATES_DIR="$HOME/With \"quote\""
XDG_PUBLICSHARE_DIR="$HOME"
)",
                                   "/home/ann");
    // The same kinds are checked again, now with the settings above applied.
    expectTable(linuxDirectory, facts,
                {{K::Audio, "/home/ann/Music"},
                 {K::Cache, "/home/ann/.cache"}, // a relative setting is ignored
                 {K::Config, "/cfg"},
                 {K::Data, "/data/"},
                 {K::LocalData, "/data/"},
                 {K::Document, "/home/ann/Dokumente"},
                 {K::Download, "/mnt/big/Downloads"},
                 {K::Picture, "/home/ann/Pictures"},
                 {K::Public, "/home/ann"},
                 {K::Video, "/home/ann/Videos"},
                 {K::Resource, "/opt/pensly/share/app.pensly.desktop"},
                 {K::Temp, "/tmp"},
                 {K::AppConfig, "/cfg/app.pensly.desktop"},
                 {K::AppData, "/data/app.pensly.desktop"},
                 {K::AppLocalData, "/data/app.pensly.desktop"},
                 {K::AppCache, "/home/ann/.cache/app.pensly.desktop"},
                 {K::AppLog, "/state/app.pensly.desktop/logs"},
                 {K::Desktop, "/home/ann/Schreibtisch"},
                 {K::Executable, "/home/ann/.local/bin"},
                 {K::Font, "/data/fonts"},
                 {K::Home, "/home/ann"},
                 {K::Runtime, "/run/user/1000"},
                 {K::Template, "/home/ann/With \"quote\""}},
                "Linux settings");
}

// Without a home, every kind derived from it is unknown. Temp and Resource come straight from the
// facts, and Linux AppData still resolves through XDG_DATA_HOME.
TEST(PathFamily, WithoutAHomeOnlyTheHomeFreeKindsResolve) {
    auto facts = sampleFacts();
    facts.home.reset();
    facts.env = {{"XDG_DATA_HOME", "/data"}};
    for (auto table : {linuxDirectory, macosDirectory}) {
        EXPECT_EQ(table(DirectoryKind::Document, facts).error().message, "unknown path");
        EXPECT_EQ(table(DirectoryKind::Home, facts).error().message, "unknown path");
        EXPECT_EQ(table(DirectoryKind::Temp, facts).value(), "/tmp");
        EXPECT_EQ(table(DirectoryKind::Resource, facts).value(),
                  "/opt/pensly/share/app.pensly.desktop");
    }
    EXPECT_EQ(linuxDirectory(DirectoryKind::AppData, facts).value(), "/data/app.pensly.desktop");
}

// For Resource, each ".." becomes "_up_" and a leading root becomes "_root_", so the result stays
// under the resource directory. "." and doubled separators are dropped, but ".." is not collapsed:
// "a/./b/../../c" gives "a/b/_up_/_up_/c". Other kinds join plainly. An absolute path replaces the
// directory, and ".." is kept as written. An empty path gives the directory without a trailing
// slash.
TEST(PathFamily, AppendingToADirectory) {
    using K = DirectoryKind;
    const std::string res = "/opt/res";
    struct Case {
        K kind;
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {K::Resource, "../x", "/opt/res/_up_/x"},
        {K::Resource, "/etc/passwd", "/opt/res/_root_/etc/passwd"},
        {K::Resource, "a/./b/../../c", "/opt/res/a/b/_up_/_up_/c"},
        {K::Resource, "icons//app.png", "/opt/res/icons/app.png"},
        {K::Resource, "", "/opt/res"},
        {K::AppData, "notes/a.json", "/opt/res/notes/a.json"},
        {K::AppData, "/abs/elsewhere", "/abs/elsewhere"},
        {K::AppData, "../up", "/opt/res/../up"},
        {K::AppData, "", "/opt/res"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(appendToDirectory(c.kind, res, c.path), c.expected) << c.path;
    // Appending to the root yields "/x", not "//x".
    EXPECT_EQ(appendToDirectory(K::Home, "/", "x"), "/x");
}

// The Linux rule takes the parent of the executable's directory and appends share/<identifier>. A
// trailing slash is ignored, and the parent of "/" is "/" itself.
TEST(PathFamily, ResourceDirectoryOnLinux) {
    EXPECT_EQ(linuxResourceDirectory("/usr/bin", "app.pensly.desktop"),
              "/usr/share/app.pensly.desktop");
    EXPECT_EQ(linuxResourceDirectory("/opt/pensly/bin/", "id"), "/opt/pensly/share/id");
    EXPECT_EQ(linuxResourceDirectory("/", "id"), "/share/id");
}

// In a bundle, Resources is the sibling of the MacOS directory inside Contents, with or without a
// trailing slash.
TEST(PathFamily, ResourceDirectoryInAMacosBundle) {
    EXPECT_EQ(macosResourceDirectory("/Applications/Pensly.app/Contents/MacOS"),
              "/Applications/Pensly.app/Contents/Resources");
    EXPECT_EQ(macosResourceDirectory("/Applications/Pensly.app/Contents/MacOS/"),
              "/Applications/Pensly.app/Contents/Resources");
}

// This test uses the facts of the running process, so expectations are built from
// currentDirectoryFacts, and a home directory is required. The directory numbers follow the table
// order counting from 1: 11 Resource, 12 Temp, 14 AppData, 19 Executable, 21 Home.
TEST(PathFamily, ResolveDirectoryCommand) {
    FakeHost host;
    auto onLinux = bridge::handlerOf(pathFamily("app.pensly.desktop", linuxDirectory));
    auto onMac = bridge::handlerOf(pathFamily("app.pensly.desktop", macosDirectory));
    const auto facts = currentDirectoryFacts("app.pensly.desktop");
    ASSERT_TRUE(facts.home);
    const std::string home = *facts.home;

    EXPECT_EQ(invoke(onMac, host, "resolve_directory", {{"directory", 14}}).text(),
              "ok " + json(home + "/Library/Application Support/app.pensly.desktop").dump());
    EXPECT_EQ(invoke(onMac, host, "resolve_directory", {{"directory", 19}}).text(),
              R"(error "unknown path")");
    EXPECT_EQ(
        invoke(onLinux, host, "resolve_directory", {{"directory", 21}, {"path", "a/b"}}).text(),
        "ok " + json(home + "/a/b").dump());
    EXPECT_EQ(
        invoke(onLinux, host, "resolve_directory", {{"directory", 11}, {"path", "../x"}}).text(),
        "ok " + json(facts.resourceDir + "/_up_/x").dump());
    // A null path appends nothing, so Temp comes back unchanged.
    EXPECT_EQ(
        invoke(onLinux, host, "resolve_directory", {{"directory", 12}, {"path", nullptr}}).text(),
        "ok " + json(facts.tempDir).dump());

    // The resource directory is canonical and ends in share/<identifier> by
    // the Linux rule, in the bundle's Contents/Resources by the macOS one.
    EXPECT_EQ(facts.resourceDir.find("/../"), std::string::npos) << facts.resourceDir;
    const std::pair<const char*, const char*> rules[] = {
        {"linux", "/share/app.pensly.desktop"},
        {"macos", "/Resources"},
    };
    for (const auto& [os, end] : rules) {
        // The second argument picks the resource rule by name, so both rules can be checked on
        // either platform.
        const auto resources = currentDirectoryFacts("app.pensly.desktop", os).resourceDir;
        EXPECT_TRUE(resources.ends_with(end)) << os << ": " << resources;
        EXPECT_EQ(resources.find("/../"), std::string::npos) << os << ": " << resources;
    }

    // 0 and 24 parse as u32 but fail the range check. -1 and a string fail while converting to
    // u32, before any range check. Each reason is wrapped in the same "invalid args" prefix.
    const std::pair<json, std::string> bad[] = {
        {json::object(), "command resolve_directory missing required key directory"},
        {{{"directory", 0}}, "unknown directory kind 0, expected 1 to 23"},
        {{{"directory", 24}}, "unknown directory kind 24, expected 1 to 23"},
        {{{"directory", -1}}, "invalid value: integer `-1`, expected u32"},
        {{{"directory", "Home"}}, "invalid type: string \"Home\", expected u32"},
    };
    for (const auto& [args, reason] : bad)
        EXPECT_EQ(
            invoke(onLinux, host, "resolve_directory", args).text(),
            "error " +
                json("invalid args `directory` for command `resolve_directory`: " + reason).dump())
            << args.dump();
}

// The test changes the process environment and restores it afterwards. The old value is copied
// into a string first, because setenv may invalidate the pointer that getenv returned.
TEST(PathFamily, TheEnvironmentIsRead) {
    const char* saved = std::getenv("XDG_CACHE_HOME");
    const std::string restore = saved ? saved : "";
    ::setenv("XDG_CACHE_HOME", "/var/cache/ann", 1);
    // currentDirectoryFacts reads XDG_CACHE_HOME at the time of the call, so the change above is
    // seen.
    auto facts = currentDirectoryFacts("id");
    EXPECT_EQ(linuxDirectory(DirectoryKind::AppCache, facts).value(), "/var/cache/ann/id");
    if (saved)
        ::setenv("XDG_CACHE_HOME", restore.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
}

} // namespace
} // namespace pensly::commands

namespace pensly::commands {
namespace {

// "Name<separator>Number," lines of the block that starts with `opening`, in
// a source file of the repository.
std::map<std::string, int> enumEntries(const char* relative, std::string_view opening,
                                       char separator) {
    // The file is found under PENSLY_SOURCE_DIR. If it cannot be opened, getline fails at once and
    // the map comes back empty.
    std::ifstream in(std::filesystem::path(PENSLY_SOURCE_DIR) / relative);
    std::map<std::string, int> entries;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside) {
            // The opening line itself is skipped, and entries start on the line after it.
            inside = line.find(opening) != std::string::npos;
            continue;
        }
        // The first line containing '}' ends the block. This assumes the block holds no nested
        // braces and no entry on its closing line.
        if (line.find('}') != std::string::npos) break;
        const auto at = line.find(separator);
        const auto comma = line.find(',', at);
        // Lines with no separator, or no comma after it, are skipped; this covers blank lines and
        // comments. find(',', npos) also returns npos.
        if (at == std::string::npos || comma == std::string::npos) continue;
        // The name is trimmed. stoi skips the blanks before the number and stops at the comma's
        // edge, so "Home = 21," gives {"Home", 21}.
        entries[std::string(ascii::trim(std::string_view(line).substr(0, at)))] =
            std::stoi(line.substr(at + 1, comma - at - 1));
    }
    return entries;
}

// The page script, the type declarations and the command's enum name the
// same base directories with the same numbers.
TEST(PathFamily, BaseDirectoriesAgreeAcrossTheShellThePageAndTheTypes) {
    // The C++ enum anchors the comparison; its 23 entries match the count expectTable requires.
    const auto native = enumEntries("commands/path_family.h", "enum class DirectoryKind", '=');
    ASSERT_EQ(native.size(), 23u);
    // Map equality requires the same names with the same numbers, with nothing extra on either
    // side.
    EXPECT_EQ(
        enumEntries("page-scripts/api/api_core_path.js", "BaseDirectory = Object.freeze", ':'),
        native);
    EXPECT_EQ(enumEntries("page-scripts/api/pensly.d.ts", "enum BaseDirectory", '='), native);
    // Each number declared in the enum must also be accepted by directoryKindFrom.
    for (const auto& [name, value] : native)
        EXPECT_TRUE(directoryKindFrom(static_cast<std::uint32_t>(value))) << name;
}

} // namespace
} // namespace pensly::commands
