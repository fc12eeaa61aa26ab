// The elevated install command is run for real here: the Linux argv with
// plain /bin/sh in place of pkexec (as the current user; when that is not
// root, a stand-in for chown lets the copy stay the user's), and the macOS
// AppleScript's shell command after undoing the AppleScript string escapes,
// on folders whose names hold every character that quoting could get wrong.
#include "update/admin_script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pensly::update {
namespace {

namespace fs = std::filesystem;

// A name that breaks any quoting mistake: options, quotes, spaces,
// backslashes, expansions, substitutions and globs.
const std::string kHostileName = "-a 'q' \"dq\" sp ace \\bs $HOME $(touch PWNED) `touch PWNED2`;*";

// A fresh folder under /tmp for one test.
bool makeTestRoot(fs::path& root) {
    // mkdtemp replaces the trailing six X's in place with a unique suffix and creates the folder,
    // so the template must be a writable array; on failure it returns null and `root` is left as
    // it was.
    char tmpl[] = "/tmp/pensly-admin-test-XXXXXX";
    if (!::mkdtemp(tmpl)) return false;
    root = tmpl;
    return true;
}

// Runs argv (no shell in between) in `cwd`; returns the exit status.
int runArgv(const std::vector<std::string>& argv, const fs::path& cwd) {
    // fork then execv in the child, with no shell, so each element reaches the program as one
    // argument exactly; execv does no PATH search, which is why every argv[0] in these tests is an
    // absolute path.
    pid_t pid = ::fork();
    // In the child: exit code 126 means the chdir failed and 127 means execv returned, so either
    // shows up as a non-zero status that the tests treat as a failed install.
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        // execv needs a null-terminated pointer array; the pointers point into `argv`'s strings,
        // which outlive the exec call.
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // waitpid blocks until the child ends; a child killed by a signal gives -1 rather than an exit
    // code, which every caller also counts as non-zero.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only a normal exit yields its status byte; everything else collapses to -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The string value of an AppleScript string literal (the escapes \\ \" \n \r \t).
std::string appleScriptLiteralValue(std::string_view lit) {
    // The literal must start and end with a double quote; decoding then walks only the bytes
    // between the two.
    EXPECT_TRUE(lit.size() >= 2 && lit.front() == '"' && lit.back() == '"') << lit;
    std::string out;
    for (std::size_t i = 1; i + 1 < lit.size(); ++i) {
        char c = lit[i];
        // Between the outer quotes a bare quote would end the literal early and a raw newline
        // would split it, so either is reported as a failure while decoding goes on.
        EXPECT_NE(c, '"') << "unescaped quote at " << i;
        EXPECT_NE(c, '\n');
        if (c != '\\') {
            out += c;
            continue;
        }
        char e = lit[++i];
        switch (e) {
        case '\\':
            out += '\\';
            break;
        case '"':
            out += '"';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        // Any other escape letter is reported as a failure and adds nothing to the output.
        default:
            ADD_FAILURE() << "unknown escape \\" << e;
        }
    }
    // The result is the string value of the literal, which lets tests compare it byte for byte
    // with adminInstallShellCommand or hand it to /bin/sh.
    return out;
}

// Reads the whole file as binary; a missing file gives an empty string rather than an exception,
// so a comparison with "old" or "new" fails instead of aborting the test.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each value is expected wrapped in single quotes, with every embedded quote turned into '\''
// (close, escaped quote, reopen): it's becomes 'it'\''s'. Quotes, $, backticks and backslashes
// pass unchanged because nothing is special inside single quotes, and the empty string still
// yields '' so it stays one argument.
TEST(AdminScript, ShellQuoting) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "''"},
        {"/Applications/Pensly.app", "'/Applications/Pensly.app'"},
        {"it's", "'it'\\''s'"},
        {"''", "''\\'''\\'''"},
        {"a \"b\" \\c $d `e`", "'a \"b\" \\c $d `e`'"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(shellQuote(in), out) << in;
}

// Each case checks the encoding and also that appleScriptLiteralValue decodes it back to the
// input, so the encoder and this test's decoder agree on the escapes.
TEST(AdminScript, AppleScriptLiterals) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},           {"plain", R"("plain")"},
        {R"(a"b)", R"("a\"b")"}, {R"(a\b)", R"("a\\b")"},
        {R"(\")", R"("\\\"")"},  {"line\nbreak\ttab\r", R"("line\nbreak\ttab\r")"},
        {"'$ `", R"("'$ `")"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(appleScriptStringLiteral(in), out) << in;
        EXPECT_EQ(appleScriptLiteralValue(out), in);
    }
}

// The bundle path holds both quote kinds and the extracted path a backslash, so the embedded
// literal has to use both the quote and the backslash escapes.
TEST(AdminScript, AppleScriptSourceShape) {
    const std::string bundle = "/Applications/My \"Notes\" 'App'.app";
    const std::string script =
        adminInstallAppleScript(bundle, "/tmp/new\\x", "/tmp/bak/current_app");
    const std::string head = "do shell script ";
    const std::string tail = " with administrator privileges";
    // The whole script must be exactly `do shell script <literal> with administrator privileges`;
    // whatever lies between the fixed head and tail is taken as the literal.
    ASSERT_TRUE(script.starts_with(head)) << script;
    ASSERT_TRUE(script.ends_with(tail)) << script;
    // The literal is the middle: it starts after the head and its length is the total minus head
    // and tail lengths.
    std::string literal = script.substr(head.size(), script.size() - head.size() - tail.size());
    EXPECT_EQ(appleScriptLiteralValue(literal),
              adminInstallShellCommand(bundle, "/tmp/new\\x", "/tmp/bak/current_app"));
}

// The script reaches osascript as one argument, byte for byte (never through
// a shell), and osascript is named by its absolute path, not looked up.
TEST(AdminScript, OsascriptRunsTheWholeSourceAsOneArgument) {
    // The paths carry a quote, spaces and a newline, so an equal vector shows the source arrives
    // unsplit as the single element after -e.
    const std::string source =
        adminInstallAppleScript("/Applications/It's \"new\".app", "/tmp/n x", "/tmp/b\nk");
    const std::vector<std::string> expected{"/usr/bin/osascript", "-e", source};
    EXPECT_EQ(osascriptArgv(source), expected);
}

TEST(AdminScript, LinuxArgvKeepsPathsOutOfTheScript) {
    // One path combining a quote, a semicolon, a comment sign, both substitution forms and a
    // backslash.
    const std::string nasty = "/x/'; rm -rf / #\"$(id)`id`\\";
    auto argv = pkexecInstallArgv(nasty, "n", "/e", "d1g", "app.id");
    // Ten elements: the helper, /bin/sh, -c, the fixed script, "sh" as the script's $0, then five
    // values that the script sees as $1 to $5; the paths reach the script only as arguments.
    ASSERT_EQ(argv.size(), 10u);
    EXPECT_EQ(argv[0], kPkexecProgram);
    EXPECT_EQ(argv[1], "/bin/sh");
    EXPECT_EQ(argv[2], "-c");
    EXPECT_EQ(argv[3], adminInstallPositionalScript());
    EXPECT_EQ(argv[4], "sh");
    EXPECT_EQ(argv[5], nasty);
    EXPECT_EQ(argv[6], "n");
    EXPECT_EQ(argv[7], "/e");
    EXPECT_EQ(argv[8], "d1g");
    EXPECT_EQ(argv[9], "app.id");
    // The script text must not contain the path anywhere: it is the same fixed text whatever the
    // inputs.
    EXPECT_EQ(argv[3].find(nasty), std::string::npos);
}

// Both forms, run on folders with hostile names.
class AdminInstallRun : public ::testing::TestWithParam<bool> {
protected:
    // Every created path contains kHostileName, so an unquoted use in the command would split
    // words, expand $HOME, glob, or run the substitutions that create PWNED files.
    void SetUp() override {
        ASSERT_TRUE(makeTestRoot(root_));
        const std::string weird = kHostileName;
        fs::path apps = root_ / ("Apps " + weird);
        bundle_ = apps / ("Pensly " + weird + ".app");
        extracted_ = root_ / ("pensly-new-app-" + weird);
        backupDir_ = root_ / ("pensly-current-app-" + weird);
        // backup_ is a child of the already-existing backupDir_; the tests expect the old bundle
        // to be moved to backup_ and then removed, leaving backupDir_ in place.
        backup_ = backupDir_ / "current_app";
        fs::create_directories(bundle_ / "Contents");
        std::ofstream(bundle_ / "Contents" / "version") << "old";
        fs::create_directories(extracted_ / "Contents");
        std::ofstream(extracted_ / "Contents" / "version") << "new";
        fs::create_directories(backupDir_);
    }
    void TearDown() override {
        // No command substitution ran anywhere.
        EXPECT_FALSE(fs::exists(root_ / "PWNED"));
        EXPECT_FALSE(fs::exists(root_ / "PWNED2"));
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Runs the macOS command through plain /bin/sh instead of osascript: it cuts off the fixed
    // head and tail, decodes the literal and runs the result with root_ as the working directory,
    // as the current user.
    int install() {
        std::string script =
            adminInstallAppleScript(bundle_.string(), extracted_.string(), backup_.string());
        // These lengths must match the wording that AppleScriptSourceShape checks, or the cut
        // would land inside the literal.
        const std::size_t head = std::string("do shell script ").size();
        const std::size_t tail = std::string(" with administrator privileges").size();
        std::string command =
            appleScriptLiteralValue(script.substr(head, script.size() - head - tail));
        return runArgv({"/bin/sh", "-c", command}, root_);
    }

    fs::path root_, bundle_, extracted_, backupDir_, backup_;
};

// On success the new bundle is moved into place, so extracted_ is gone, the old one parked at
// backup_ is removed, and backupDir_ itself stays.
TEST_P(AdminInstallRun, MovesTheNewBundleInAndDropsTheOld) {
    EXPECT_EQ(install(), 0);
    EXPECT_EQ(readFile(bundle_ / "Contents" / "version"), "new");
    EXPECT_FALSE(fs::exists(extracted_));
    EXPECT_FALSE(fs::exists(backup_));
    EXPECT_TRUE(fs::exists(backupDir_));
}

TEST_P(AdminInstallRun, RestoresTheOldBundleWhenTheMoveInFails) {
    // With nothing at extracted_ the move in fails after the old bundle was moved aside, so the
    // test expects a non-zero exit and the old bundle moved back.
    fs::remove_all(extracted_); // nothing to move in
    EXPECT_NE(install(), 0);
    EXPECT_EQ(readFile(bundle_ / "Contents" / "version"), "old");
    EXPECT_FALSE(fs::exists(backup_));
}

TEST_P(AdminInstallRun, NothingChangesWhenTheBundleCannotBeMovedAside) {
    // A backup path that is already taken (down to the name the bundle would
    // get inside it) makes the first move fail.
    fs::create_directories(backup_ / bundle_.filename() / "full");
    // The first move failed, so both trees must be exactly as SetUp left them.
    EXPECT_NE(install(), 0);
    EXPECT_EQ(readFile(bundle_ / "Contents" / "version"), "old");
    EXPECT_EQ(readFile(extracted_ / "Contents" / "version"), "new");
}

// The Linux form is a different script (below).
INSTANTIATE_TEST_SUITE_P(Forms, AdminInstallRun, ::testing::Values(false),
                         [](const ::testing::TestParamInfo<bool>&) {
                             // Test names must be unique per parameter value, so this fixed name
                             // only works while Values holds a single element.
                             return std::string("AppleScriptCommand");
                         });

#if defined(__linux__)
// The Linux form: its digest and script need GNU find, cp and mv, and only a
// Linux build takes it (macOS's installer runs the AppleScript above).

std::vector<std::string> names(const fs::path& dir) {
    // Sorted so that comparisons do not depend on directory iteration order.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(TreeDigest, SameTreeSameDigestAnyChangeAnother) {
    // A private folder under /tmp; each tree below it differs only by the change that `make`
    // applies.
    char tmpl[] = "/tmp/pensly-digest-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    fs::path root = tmpl;
    // Builds the same base tree under root/name (nested folders whose names hold a space and a
    // newline, a relative symlink, one 0755 file), applies an optional change, and returns its
    // digest, or an empty string when treeDigest fails.
    auto make = [&](const std::string& name, const std::function<void(const fs::path&)>& change) {
        fs::path t = root / name;
        fs::create_directories(t / "bin");
        fs::create_directories(t / "sp ace" / "new\nline");
        std::ofstream(t / "bin" / "ab") << "ab";
        std::ofstream(t / "bin" / "c") << "c";
        std::ofstream(t / "sp ace" / "new\nline" / "f") << "f";
        fs::create_symlink("bin/ab", t / "link");
        fs::permissions(t / "bin" / "ab", fs::perms(0755));
        // The top folder's mode is set explicitly so the "top mode" case changes exactly one
        // thing.
        fs::permissions(t, fs::perms(0755));
        if (change) change(t);
        auto digest = treeDigest(t);
        EXPECT_TRUE(digest) << name;
        return digest ? *digest : std::string();
    };
    std::string base = make("base", nullptr);
    // The digest has a fixed length of 64 characters.
    EXPECT_EQ(base.size(), 64u);
    // An identical tree under another folder name gives the same digest, so the tree's own path is
    // not part of it.
    EXPECT_EQ(make("same", nullptr), base);
    // Set-user-id and set-group-id bits are dropped before the digest, as
    // the elevated copy drops them.
    EXPECT_EQ(make("setuid", [](const fs::path& t) { ::chmod((t / "bin" / "ab").c_str(), 06755); }),
              base);
    // Each change differs from the base in one respect: content, how the same three bytes are
    // split between two files, a file mode, the top mode, a name, an added empty folder or file, a
    // link's target, or a file turned into a link.
    const std::pair<const char*, std::function<void(const fs::path&)>> changes[] = {
        {"content", [](const fs::path& t) { std::ofstream(t / "bin" / "c") << "C"; }},
        {"bytes moved between files",
         [](const fs::path& t) {
             std::ofstream(t / "bin" / "ab") << "a";
             std::ofstream(t / "bin" / "c") << "bc";
         }},
        {"mode", [](const fs::path& t) { fs::permissions(t / "bin" / "c", fs::perms(0600)); }},
        {"top mode", [](const fs::path& t) { fs::permissions(t, fs::perms(0700)); }},
        {"renamed", [](const fs::path& t) { fs::rename(t / "bin" / "c", t / "bin" / "d"); }},
        {"empty folder", [](const fs::path& t) { fs::create_directory(t / "more"); }},
        {"empty file", [](const fs::path& t) { std::ofstream(t / "more"); }},
        {"link target",
         [](const fs::path& t) {
             fs::remove(t / "link");
             fs::create_symlink("bin/c", t / "link");
         }},
        {"link for file",
         [](const fs::path& t) {
             fs::remove(t / "bin" / "c");
             fs::create_symlink("/etc/passwd", t / "bin" / "c");
         }},
    };
    for (const auto& [name, change] : changes)
        EXPECT_NE(make(name, change), base) << name;
    // A missing tree yields no digest rather than a value.
    EXPECT_FALSE(treeDigest(root / "missing"));
    fs::remove_all(root);
}

// The Linux script: a root-owned copy of the verified tree, checked against
// its digest, moved in beside a target that is never reached through a link.
class LinuxAdminInstall : public ::testing::Test {
protected:
    // Builds an installed tree ("old") under parent_ and a new one ("new") at extracted_, both
    // under names containing kHostileName.
    void SetUp() override {
        ASSERT_TRUE(makeTestRoot(root_));
        const std::string weird = kHostileName;
        parent_ = root_ / ("Apps " + weird);
        name_ = "Pensly " + weird;
        extracted_ = root_ / ("pensly-new-app-" + weird);
        writeTree(parent_ / name_, "old");
        writeTree(extracted_, "new");
        // A relative symlink, a hard link and a set-user-id bit in the new tree; the install test
        // checks the first two are kept and the bit dropped.
        fs::create_symlink("libpensly.so.2", extracted_ / "lib" / "current");
        fs::create_hard_link(extracted_ / "VERSION", extracted_ / "VERSION.hard");
        ::chmod((extracted_ / "bin" / "pensly").c_str(), 04755);
        stubs_ = root_ / "stubs";
        fs::create_directories(stubs_);
        // Without root the copy cannot be given to root, so a chown stub that exits 0 is placed
        // first on PATH.
        if (::geteuid() != 0) stub("chown", "exit 0");
    }
    void TearDown() override {
        EXPECT_FALSE(fs::exists(root_ / "PWNED"));
        EXPECT_FALSE(fs::exists(root_ / "PWNED2"));
        EXPECT_FALSE(fs::exists(parent_ / "PWNED"));
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Each tree carries a marker file holding the identifier app.pensly.test; the install is
    // refused when the target's marker is missing or holds another identifier.
    static void writeTree(const fs::path& dir, const std::string& version) {
        fs::create_directories(dir / "bin");
        fs::create_directories(dir / "lib");
        std::ofstream(dir / ".pensly-application") << "app.pensly.test\n";
        std::ofstream(dir / "VERSION") << version;
        std::ofstream(dir / "bin" / "pensly") << "#!/bin/sh\n";
        std::ofstream(dir / "lib" / "libpensly.so.2") << "library " << version;
        fs::permissions(dir / "bin" / "pensly", fs::perms(0755));
        fs::permissions(dir, fs::perms(0755));
    }

    // A stand-in command, found before the real one.
    void stub(const std::string& name, const std::string& body) {
        // The stub is a /bin/sh script with the given body, made executable so PATH lookup finds
        // it in stubs_.
        std::ofstream(stubs_ / name) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(stubs_ / name, fs::perms(0755));
    }

    // Empty parent, name or digest mean the fixture's own values; the digest defaults to
    // treeDigest of extracted_, so a test passes its own only to make it differ.
    int install(std::string parent = "", std::string name = "", std::string digest = "",
                std::string identifier = "app.pensly.test") {
        if (digest.empty()) {
            auto d = treeDigest(extracted_);
            EXPECT_TRUE(d);
            digest = d ? *d : "";
        }
        auto argv =
            pkexecInstallArgv(parent.empty() ? parent_.string() : parent,
                              name.empty() ? name_ : name, extracted_.string(), digest, identifier);
        // Dropping argv[0] leaves /bin/sh -c followed by the script and its positional values, run
        // without elevation.
        argv.erase(argv.begin()); // plain sh instead of the privilege helper
        const char* path = std::getenv("PATH");
        // /usr/bin/env sets PATH with stubs_ first so the stubs shadow the real commands; if PATH
        // is unset, /usr/bin:/bin follows instead.
        argv.insert(argv.begin(), {"/usr/bin/env", "PATH=" + stubs_.string() + ":" +
                                                       (path ? path : "/usr/bin:/bin")});
        return runArgv(argv, root_);
    }

    // The installed tree's VERSION: "old" before a successful install, "new" after.
    std::string installed() const { return readFile(parent_ / name_ / "VERSION"); }

    fs::path root_, parent_, extracted_, stubs_;
    std::string name_;
};

TEST_F(LinuxAdminInstall, InstallsARootOwnedCopyOfTheVerifiedTree) {
    ASSERT_EQ(install(), 0);
    fs::path app = parent_ / name_;
    EXPECT_EQ(installed(), "new");
    // Only the target name may remain in parent_, so any staging folder used for the copy was
    // removed.
    EXPECT_EQ(names(parent_), std::vector<std::string>{name_}) << "no staging folder left";
    EXPECT_EQ(fs::read_symlink(app / "lib" / "current"), "libpensly.so.2");
    // The hard link survives the copy as a hard link, not as two separate files.
    EXPECT_TRUE(fs::equivalent(app / "VERSION", app / "VERSION.hard"));
    struct stat st {};
    ASSERT_EQ(::stat((app / "bin" / "pensly").c_str(), &st), 0);
    // Only the permission bits are compared; 0755 shows the 04755 set-user-id bit was dropped.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "no set-user-id bit";
    // Ownership is checked only when running as root, since otherwise chown is the stub.
    if (::geteuid() == 0) {
        for (const auto& e : fs::recursive_directory_iterator(app)) {
            ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 0u) << e.path();
            EXPECT_EQ(st.st_gid, 0u) << e.path();
        }
    }
    // The user's tree is copied, never moved in.
    EXPECT_TRUE(fs::exists(extracted_ / "VERSION"));
}

TEST_F(LinuxAdminInstall, RefusesAndChangesNothing) {
    fs::create_directory_symlink(parent_, root_ / "apps-link");
    // A link to root_ itself, next to it, so a path through it reaches parent_ with a link among
    // its ancestors.
    fs::create_directory_symlink(root_,
                                 root_.parent_path() / (root_.filename().string() + "-alias"));
    fs::path alias = root_.parent_path() / (root_.filename().string() + "-alias");
    // A link to the installed folder, used as a target name to check that a target reached through
    // a link is refused.
    fs::create_directory_symlink(parent_ / name_, parent_ / "linked");
    // "foreign" has a marker with another identifier and "plain" has none; both must stay
    // untouched.
    writeTree(parent_ / "foreign", "foreign");
    std::ofstream(parent_ / "foreign" / ".pensly-application") << "app.pensly.other\n";
    fs::create_directories(parent_ / "plain");
    struct Case {
        const char* name;
        std::string parent, target, digest, identifier;
    } cases[] = {
        {"digest differs", "", "", std::string(64, '0'), "app.pensly.test"},
        {"parent is a link", (root_ / "apps-link").string(), "", "", "app.pensly.test"},
        {"an ancestor is a link", (alias / parent_.filename()).string(), "", "", "app.pensly.test"},
        {"parent not canonical", parent_.string() + "/.", "", "", "app.pensly.test"},
        {"target is a link", "", "linked", "", "app.pensly.test"},
        {"target with a slash", "", name_ + "/bin", "", "app.pensly.test"},
        {"target ..", "", "..", "", "app.pensly.test"},
        {"another application", "", "foreign", "", "app.pensly.test"},
        {"no marker", "", "plain", "", "app.pensly.test"},
        {"other identifier", "", "", "", "app.pensly.other"},
    };
    // After each refusal the installed version, the parent's entries and both other folders must
    // be as they were.
    auto before = names(parent_);
    for (const auto& c : cases) {
        EXPECT_NE(install(c.parent, c.target, c.digest, c.identifier), 0) << c.name;
        EXPECT_EQ(installed(), "old") << c.name;
        EXPECT_EQ(names(parent_), before) << c.name;
        EXPECT_EQ(readFile(parent_ / "foreign" / "VERSION"), "foreign") << c.name;
        EXPECT_TRUE(fs::is_empty(parent_ / "plain")) << c.name;
    }
    // The alias lives outside root_, so TearDown's remove_all would not remove it.
    fs::remove(alias);
}

TEST_F(LinuxAdminInstall, PutsTheOldFolderBackWhenTheMoveInFails) {
    // mv fails only for the move of the new copy into place.
    stub("mv", "case \"$3\" in */app) exit 1 ;; esac\nexec /bin/mv \"$@\"");
    EXPECT_NE(install(), 0);
    EXPECT_EQ(installed(), "old");
    // Only the target name is left: the failed copy was not left behind.
    EXPECT_EQ(names(parent_), std::vector<std::string>{name_});
}
#endif

} // namespace
} // namespace pensly::update
