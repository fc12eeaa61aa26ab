// The elevated install command is run for real here: the Linux argv with
// plain /bin/sh in place of pkexec, and the macOS AppleScript's shell command
// after undoing the AppleScript string escapes, on folders whose names hold
// every character that quoting could get wrong.
#include "update/admin_script.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pensly::update {
namespace {

namespace fs = std::filesystem;

// Runs argv (no shell in between) in `cwd`; returns the exit status.
int runArgv(const std::vector<std::string>& argv, const fs::path& cwd) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The string value of an AppleScript string literal (the escapes \\ \" \n \r \t).
std::string appleScriptLiteralValue(std::string_view lit) {
    EXPECT_TRUE(lit.size() >= 2 && lit.front() == '"' && lit.back() == '"') << lit;
    std::string out;
    for (std::size_t i = 1; i + 1 < lit.size(); ++i) {
        char c = lit[i];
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
        default:
            ADD_FAILURE() << "unknown escape \\" << e;
        }
    }
    return out;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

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

TEST(AdminScript, AppleScriptSourceShape) {
    const std::string bundle = "/Applications/My \"Notes\" 'App'.app";
    const std::string script =
        adminInstallAppleScript(bundle, "/tmp/new\\x", "/tmp/bak/current_app");
    const std::string head = "do shell script ";
    const std::string tail = " with administrator privileges";
    ASSERT_TRUE(script.starts_with(head)) << script;
    ASSERT_TRUE(script.ends_with(tail)) << script;
    std::string literal = script.substr(head.size(), script.size() - head.size() - tail.size());
    EXPECT_EQ(appleScriptLiteralValue(literal),
              adminInstallShellCommand(bundle, "/tmp/new\\x", "/tmp/bak/current_app"));
}

TEST(AdminScript, LinuxArgvKeepsPathsOutOfTheScript) {
    const std::string nasty = "/x/'; rm -rf / #\"$(id)`id`\\";
    auto argv = pkexecInstallArgv(nasty, "/e", "/b");
    ASSERT_EQ(argv.size(), 8u);
    EXPECT_EQ(argv[0], "pkexec");
    EXPECT_EQ(argv[1], "/bin/sh");
    EXPECT_EQ(argv[2], "-c");
    EXPECT_EQ(argv[3], adminInstallPositionalScript());
    EXPECT_EQ(argv[4], "sh");
    EXPECT_EQ(argv[5], nasty);
    EXPECT_EQ(argv[6], "/e");
    EXPECT_EQ(argv[7], "/b");
    EXPECT_EQ(argv[3].find(nasty), std::string::npos);
}

// Both forms, run on folders with hostile names.
class AdminInstallRun : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/pensly-admin-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        const std::string weird = "-a 'q' \"dq\" sp ace \\bs $HOME $(touch PWNED) `touch PWNED2`;*";
        fs::path apps = root_ / ("Apps " + weird);
        bundle_ = apps / ("Pensly " + weird + ".app");
        extracted_ = root_ / ("pensly-new-app-" + weird);
        backupDir_ = root_ / ("pensly-current-app-" + weird);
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
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    int install() {
        if (GetParam()) {
            auto argv = pkexecInstallArgv(bundle_.string(), extracted_.string(), backup_.string());
            argv.erase(argv.begin()); // plain sh instead of the privilege helper
            return runArgv(argv, root_);
        }
        std::string script =
            adminInstallAppleScript(bundle_.string(), extracted_.string(), backup_.string());
        const std::size_t head = std::string("do shell script ").size();
        const std::size_t tail = std::string(" with administrator privileges").size();
        std::string command =
            appleScriptLiteralValue(script.substr(head, script.size() - head - tail));
        return runArgv({"/bin/sh", "-c", command}, root_);
    }

    fs::path root_, bundle_, extracted_, backupDir_, backup_;
};

TEST_P(AdminInstallRun, MovesTheNewBundleInAndDropsTheOld) {
    EXPECT_EQ(install(), 0);
    EXPECT_EQ(readFile(bundle_ / "Contents" / "version"), "new");
    EXPECT_FALSE(fs::exists(extracted_));
    EXPECT_FALSE(fs::exists(backup_));
    EXPECT_TRUE(fs::exists(backupDir_));
}

TEST_P(AdminInstallRun, RestoresTheOldBundleWhenTheMoveInFails) {
    fs::remove_all(extracted_); // nothing to move in
    EXPECT_NE(install(), 0);
    EXPECT_EQ(readFile(bundle_ / "Contents" / "version"), "old");
    EXPECT_FALSE(fs::exists(backup_));
}

TEST_P(AdminInstallRun, NothingChangesWhenTheBundleCannotBeMovedAside) {
    // A backup path that is already taken (down to the name the bundle would
    // get inside it) makes the first move fail.
    fs::create_directories(backup_ / bundle_.filename() / "full");
    EXPECT_NE(install(), 0);
    EXPECT_EQ(readFile(bundle_ / "Contents" / "version"), "old");
    EXPECT_EQ(readFile(extracted_ / "Contents" / "version"), "new");
}

INSTANTIATE_TEST_SUITE_P(Forms, AdminInstallRun, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? std::string("LinuxArgv")
                                            : std::string("AppleScriptCommand");
                         });

} // namespace
} // namespace pensly::update
