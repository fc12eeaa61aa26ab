// "plugin:updater|download" through the command handler against a local
// server: progress events on the page channel, status texts, signature
// checks with keys and signatures made by minisign, header and timeout
// overrides, and that nothing unverified is kept.
#include "update/download.h"

#include "tests/unit/update/bridge_support.h"
#include "testing/update_fixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach/mach.h>
#include <sys/param.h>
#endif

namespace pensly::update {
namespace {

using namespace testing;
using nlohmann::json;

// Builds the `headers` argument shape, an array of two-element [name, value] arrays, keeping order
// and duplicates: {{"X-A","1"},{"x-a","2"}} becomes [["X-A","1"],["x-a","2"]].
json pairs(std::vector<std::pair<std::string, std::string>> list) {
    json out = json::array();
    for (auto& [n, v] : list)
        out.push_back(json::array({n, v}));
    return out;
}

// The first message the channel is expected to carry; `length` is null when the response has no
// Content-Length, as in the chunked case.
json started(json length) {
    return {{"event", "Started"}, {"data", {{"contentLength", length}}}};
}
// One message per chunk written, carrying that chunk's byte count and not a running total, so 600
// then 400 make up a 1000-byte body.
json progress(std::uint64_t n) {
    return {{"event", "Progress"}, {"data", {{"chunkLength", n}}}};
}
// The last message once the body is complete. The failing signature cases still expect it, so it
// is sent before verification decides the outcome.
const json kFinished = {{"event", "Finished"}};

class DownloadTest : public ::testing::Test {
protected:
    // Keys, body and signatures are made once for the whole suite. The body is 1000 bytes cycling
    // through a..z. `sigs_` holds valid signatures in both kinds from key A, one from key B, and
    // one whose trusted comment was changed after signing.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        keyA_ = new KeyPair(makeKeyPair(dir_->path(), "a"));
        keyB_ = new KeyPair(makeKeyPair(dir_->path(), "b"));
        std::string body;
        for (int i = 0; i < 1000; ++i)
            body += static_cast<char>('a' + i % 26);
        writeFile(dir_->path() / "release.tar.gz", body);
        // Kept so tests can compare the downloaded file byte for byte.
        body_ = new std::string(body);
        auto file = dir_->path() / "release.tar.gz";
        sigs_ = new std::map<std::string, std::string>{
            {"prehashed", base64Of(signFile(*keyA_, file, false, "release 0.2.0"))},
            {"legacy", base64Of(signFile(*keyA_, file, true))},
        };
        (*sigs_)["other key"] = base64Of(signFile(*keyB_, file));
        // Both comment texts are 13 characters long, so `replace(at, 13, ...)` swaps one for the
        // other. The signature over the original comment no longer matches the edited text.
        std::string text = signFile(*keyA_, file, false, "release 0.2.0");
        auto at = text.find("release 0.2.0");
        (*sigs_)["edited comment"] = base64Of(text.replace(at, 13, "release 9.9.9"));
    }
    // Frees what SetUpTestSuite allocated. `dir_` is deleted last, after the keys and signatures
    // made inside it.
    static void TearDownTestSuite() {
        delete sigs_;
        delete body_;
        delete keyA_;
        delete keyB_;
        delete dir_;
    }

    // Trusts key A's public key and reports version 0.1.0, below the 0.2.0 that addPending offers.
    UpdaterEnvironment env() const {
        UpdaterEnvironment e;
        e.settings.pubkey = keyA_->pubkeyBase64();
        e.currentVersion = *Version::parse("0.1.0");
        e.executable = std::filesystem::path("/opt/pensly/pensly");
        return e;
    }

    // A PendingUpdate as a check would leave it.
    std::uint32_t addPending(UpdaterBridge& bridge, const std::string& url,
                             const std::string& signature = sigs_->at("prehashed"),
                             std::vector<HttpHeader> headers = {}) {
        // The update is signed by key A by default and carries `headers` as the check's own
        // request headers. `value()` throws if the table refuses the entry, and the returned id is
        // what `download` takes as `rid`.
        auto p = std::make_shared<PendingUpdate>();
        p->currentVersion = "0.1.0";
        p->version = "0.2.0";
        p->archiveUrl = url;
        p->signature = signature;
        p->pubkey = keyA_->pubkeyBase64();
        p->options.headers = std::move(headers);
        p->bundlePath = "/nonexistent/pensly";
        return bridge.table().add(p).value();
    }

    // Static pointers so one set of keys and signatures is shared by every test in the suite, and
    // lives from SetUpTestSuite until TearDownTestSuite.
    static TempDir* dir_;
    static KeyPair* keyA_;
    static KeyPair* keyB_;
    static std::string* body_;
    static std::map<std::string, std::string>* sigs_;
};
TempDir* DownloadTest::dir_ = nullptr;
KeyPair* DownloadTest::keyA_ = nullptr;
KeyPair* DownloadTest::keyB_ = nullptr;
std::string* DownloadTest::body_ = nullptr;
std::map<std::string, std::string>* DownloadTest::sigs_ = nullptr;

// Reads with pread at offset 0, so the descriptor's own file position is left alone. A short read
// fails the EXPECT, and the rest of the string stays zero-filled.
std::string contentsOf(const DownloadFile& file) {
    std::string out(file.size(), '\0');
    EXPECT_EQ(::pread(file.fd(), out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    return out;
}

#if defined(__linux__)
// The open files of this process that live in `dir`, as /proc shows them.
std::vector<std::string> openFilesIn(const std::filesystem::path& dir) {
    // Each entry under /proc/self/fd is a link to the open file. Links that cannot be read are
    // skipped through `ec`. A file without a name reads as "<path> (deleted)", which the
    // unnamed-file test looks for. The "/" suffix keeps a sibling folder sharing the prefix from
    // matching.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(e.path(), ec).string();
        if (!ec && target.starts_with(dir.string() + "/")) out.push_back(target);
    }
    return out;
}
#else
// The same without /proc (macOS): each descriptor is asked for its file. A
// file that has lost its name on the folder's file system counts as one in
// the folder and is shown as /proc shows it, "<path> (deleted)".
std::vector<std::string> openFilesIn(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    struct stat folder {};
    // A folder that cannot be stat'ed yields an empty list.
    if (::stat(dir.c_str(), &folder) != 0) return out;
    // The prefix is canonical so it matches the resolved paths that F_GETPATH reports.
    const std::string prefix = std::filesystem::canonical(dir).string() + "/";
    for (int fd = 0; fd < ::getdtablesize(); ++fd) {
        struct stat st {};
        // Only regular files on the folder's device are considered; closed or other descriptors
        // fail fstat or the checks.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != folder.st_dev) continue;
        // A link count of zero means the file has no name any more. F_GETPATH cannot place it, so
        // it is reported under the folder with the descriptor number.
        if (st.st_nlink == 0) {
            out.push_back(prefix + std::to_string(fd) + " (deleted)");
            continue;
        }
        char path[MAXPATHLEN];
        if (::fcntl(fd, F_GETPATH, path) == 0 && std::string(path).starts_with(prefix))
            out.push_back(path);
    }
    return out;
}
#endif

// Points TMPDIR somewhere else for one test.
struct TmpDirFor {
    // Remembers any earlier TMPDIR, so the destructor can put it back, or remove the variable if
    // there was none.
    explicit TmpDirFor(const std::filesystem::path& dir) {
        if (const char* old = std::getenv("TMPDIR")) saved = old;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TmpDirFor() {
        if (saved)
            ::setenv("TMPDIR", saved->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    std::optional<std::string> saved;
};

// Opens the gate when the scope ends, so a failing test never leaves a
// server handler waiting.
struct OpenOnExit {
    // A reference, so the guard must not outlive the gate it opens.
    Gate& gate;
    ~OpenOnExit() { gate.open(); }
};

// The server sends 600 bytes and waits until the page has seen the 600-byte progress message. This
// forces the body into two separate reads, so the expected messages are exactly 600 then 400.
TEST_F(DownloadTest, ProgressFollowsTheNetworksChunks) {
    TestServer server;
    Gate second;
    server.route("/release.tar.gz", [&](const HttpRequest&, Connection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + body_->substr(0, 600));
        second.wait(); // until the page has seen the first chunk
        c.send(body_->substr(600));
    });
    // Declared after the gate and before the bridge, so it is destroyed before the gate and the
    // server. A stuck handler is released while both still exist.
    OpenOnExit guard{second};
    UpdaterBridge bridge(env());
    // Channel messages reach the page as scripts. This hook sees each one as it is sent,
    // mid-download.
    bridge.host.onScript = [&](const std::string& script) {
        if (script.find("\"chunkLength\":600") != std::string::npos) second.open();
    };
    auto rid = addPending(bridge, server.url("/release.tar.gz"));
    // The call returns only after the transfer and verification. On success its value is the id of
    // a new DownloadedRelease.
    auto got = bridge.call("download", {{"rid", rid}, {"onEvent", channelRef(7)}});
    ASSERT_TRUE(got.ok) << got.error();
    bool ended = false;
    // `ended` reports whether the channel was closed after its last message.
    EXPECT_EQ(bridge.channelMessages(7, &ended),
              (std::vector<json>{started(1000), progress(600), progress(400), kFinished}));
    EXPECT_TRUE(ended);
    // The release is a separate resource next to the pending update, so the table now holds two
    // entries.
    auto release = bridge.table().get<DownloadedRelease>(got.value.get<std::uint32_t>());
    ASSERT_TRUE(release);
    EXPECT_EQ(contentsOf((*release)->file), *body_);
    // The pending update stays.
    EXPECT_TRUE(bridge.table().get<PendingUpdate>(rid));
}

// The body goes into a file that has no name from the start, so nothing is
// left behind on any path (a crash included); the DownloadedRelease holds it
// open and closing the resource frees it. Both signature kinds verify from
// the file; a folder that cannot take the file fails before any request.
TEST_F(DownloadTest, TheArchiveGoesIntoAnUnnamedFile) {
    // Points TMPDIR at an empty folder of its own, so every file the download opens can be found
    // and counted there.
    TempDir spool;
    TmpDirFor tmp(spool.path());
    TestServer server;
    // One gate per request: `round` picks the gate the handler waits on and is raised after each
    // call. The first two rounds are the two signature kinds; gates[2] is for the failing request.
    Gate gates[3];
    std::atomic<int> round = 0;
    server.route("/release.tar.gz", [&](const HttpRequest&, Connection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + body_->substr(0, 600));
        gates[round.load()].wait();
        c.send(body_->substr(600));
    });
    // Opens all three gates when the test ends, whichever round it stopped in.
    OpenOnExit guards[] = {{gates[0]}, {gates[1]}, {gates[2]}};

    for (const char* kind : {"prehashed", "legacy"}) {
        Gate& second = gates[round.load()];
        UpdaterBridge bridge(env());
        std::vector<std::string> midway;
        // Starts at 99, so a hook that never ran cannot pass as zero names.
        std::size_t namesMidway = 99;
        bridge.host.onScript = [&](const std::string& script) {
            if (script.find("\"chunkLength\":600") == std::string::npos) return;
            // Taken while the server is paused halfway. Exactly one file is open in the folder, it
            // is marked deleted, and the folder lists no names.
            midway = openFilesIn(spool.path());
            namesMidway = static_cast<std::size_t>(
                std::distance(std::filesystem::directory_iterator(spool.path()), {}));
            second.open();
        };
        auto rid = addPending(bridge, server.url("/release.tar.gz"), sigs_->at(kind));
        auto got = bridge.call("download", {{"rid", rid}, {"onEvent", channelRef(7)}});
        ++round;
        ASSERT_TRUE(got.ok) << kind << ": " << got.error();
        ASSERT_EQ(midway.size(), 1u) << kind << ": the body is written to a file as it arrives";
        EXPECT_NE(midway[0].find("(deleted)"), std::string::npos) << kind << ": " << midway[0];
        EXPECT_EQ(namesMidway, 0u) << kind;

        auto bytesRid = got.value.get<std::uint32_t>();
        auto release = bridge.table().get<DownloadedRelease>(bytesRid);
        ASSERT_TRUE(release);
        EXPECT_EQ(contentsOf((*release)->file), *body_) << kind;
        // Drops the test's own reference. The table still holds the release, so the file stays
        // open until the resource is closed.
        release->reset();
        EXPECT_EQ(openFilesIn(spool.path()).size(), 1u) << kind;
        ASSERT_TRUE(bridge.table().close(bytesRid));
        EXPECT_TRUE(openFilesIn(spool.path()).empty()) << kind << ": closing frees the file";
    }

    // A failed verification keeps nothing open either.
    gates[2].open();
    UpdaterBridge bridge(env());
    auto rid = addPending(bridge, server.url("/release.tar.gz"), sigs_->at("other key"));
    EXPECT_FALSE(bridge.call("download", {{"rid", rid}, {"onEvent", channelRef(7)}}).ok);
    EXPECT_TRUE(openFilesIn(spool.path()).empty());
    // The rejected body left neither an open descriptor nor a name in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(spool.path()));

    // Reuses `rid`: the error expected below is the temporary-file text and not an invalid id, so
    // the pending update survived the failed verification.
    server.clearRequests();
    TmpDirFor missing(spool / "missing");
    auto refused = bridge.call("download", {{"rid", rid}, {"onEvent", channelRef(8)}});
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.error(), "cannot create a temporary file in `" +
                                   (spool / "missing").string() + "`: No such file or directory");
    // The temporary file is created before the request is sent, so a folder that cannot take it
    // means no request and no channel messages.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(bridge.channelMessages(8).empty());
}

// The address space this process has taken, in KiB.
long vmSizeKiB() {
#if defined(__APPLE__)
    // Mach reports `virtual_size` in bytes; it is returned in KiB, like the Linux branch.
    mach_task_basic_info_data_t info{};
    mach_msg_type_number_t count = MACH_TASK_BASIC_INFO_COUNT;
    if (::task_info(::mach_task_self(), MACH_TASK_BASIC_INFO, reinterpret_cast<task_info_t>(&info),
                    &count) != KERN_SUCCESS)
        return -1;
    return static_cast<long>(info.virtual_size / 1024);
#else
    // The line reads like "VmSize:   123456 kB". stol skips the leading spaces and stops at the
    // unit. -1 means it was not found.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmSize:")) return std::stol(line.substr(7));
    return -1;
#endif
}

// A Content-Length is only the server's claim: announcing 1 EiB must not make
// the shell reserve memory (or disk) for it; a length beyond the release limit
// is refused before a byte of the body is read, with no progress sent.
TEST_F(DownloadTest, AnnouncedLengthReservesNothing) {
    // Announces 1152921504606846976 bytes but sends only ten.
    TestServer server;
    server.route("/huge", [](const HttpRequest&, Connection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1152921504606846976\r\n\r\n0123456789");
    });
    UpdaterBridge bridge(env());
    auto rid = addPending(bridge, server.url("/huge"));
    long before = vmSizeKiB();
    auto got = bridge.call("download", {{"rid", rid}, {"onEvent", channelRef(2)}});
    // Measured around the call. Growth must stay below 256 * 1024 KiB (256 MiB), far less than the
    // announced length, so nothing was sized from the header.
    long grown = vmSizeKiB() - before;
    ASSERT_FALSE(got.ok);
    // The default limit, written out in the next text as 268435456 bytes.
    EXPECT_EQ(got.error(), releaseTooLargeText(kDefaultMaxReleaseBytes, 1152921504606846976ull));
    EXPECT_EQ(got.error(), "The release is too large: the server announced 1152921504606846976 "
                           "bytes, more than the limit of 268435456 bytes; it was not downloaded");
    // The length check runs before the Started message, so the channel stays empty.
    EXPECT_TRUE(bridge.channelMessages(2).empty());
    EXPECT_LT(grown, 256 * 1024) << "KiB of address space taken";
}

// Without a length, or with one that understates the body, the transfer is
// ended once the bytes pass the limit; exactly the limit is fine.
TEST_F(DownloadTest, TransfersPastTheLimitAreEnded) {
    // Offers 4096 chunks of 0x400 (1024) bytes, 4 MiB in all, with no length. The loop returns as
    // soon as a send fails because the client has closed.
    TestServer server;
    server.route("/endless", [&](const HttpRequest&, Connection& c) {
        c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        // Far more than the limit, unless the client hangs up.
        for (int i = 0; i < 4096; ++i)
            if (!c.send("400\r\n" + std::string(1024, 'x') + "\r\n")) return;
        c.send("0\r\n\r\n");
    });
    // Exactly 4096 bytes, equal to the limit set below, so the size check passes.
    server.serve("/exact", 200, std::string(4096, 'y'), "application/octet-stream");
    UpdaterBridge bridge(env());
    const struct {
        const char* path;
        std::string error;
    } cases[] = {
        {"/endless", releaseTooLargeText(4096, std::nullopt)},
        // The right size goes on to the signature, which does not match.
        {"/exact", "The signature verification failed"},
    };
    for (const auto& c : cases) {
        auto rid = addPending(bridge, server.url(c.path));
        (*bridge.table().get<PendingUpdate>(rid))->maxReleaseBytes = 4096;
        auto got = bridge.call("download", {{"rid", rid}, {"onEvent", channelRef(3)}});
        ASSERT_FALSE(got.ok) << c.path;
        EXPECT_EQ(got.error(), c.error) << c.path;
    }
    // With no announced length the text speaks of the transfer being stopped.
    EXPECT_EQ(releaseTooLargeText(4096, std::nullopt),
              "The release is too large: the download passed the limit of 4096 bytes and was "
              "stopped");
}

#if defined(__linux__)
// A full disk (here: the file-size limit, which fails a write the same way
// without root) ends the download with a text that says so.
TEST(DownloadFileTest, AFullDiskFailsWithAClearText) {
    // The file-size limit is set in a forked child, so it cannot affect the test process. The
    // child's text comes back through the pipe.
    TempDir dir;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            16384, 16384
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // "created" is left only if the file could not be made, and "written" only if the write
        // went through; either one fails the check in the parent.
        auto file = DownloadFile::create(dir.path());
        std::string text = "created";
        if (file) {
            auto written = file->append(std::vector<std::uint8_t>(65536, 1));
            text = written ? "written" : written.error().message;
        }
        (void)!::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(text, "There is not enough disk space to download the release: File too large");
}
#endif

TEST_F(DownloadTest, Outcomes) {
    TestServer server;
    server.serve("/release.tar.gz", 200, *body_, "application/octet-stream");
    server.serve("/missing", 404, "not here", "text/plain");
    // 599 has no standard reason phrase; the expected text shows how the status is named then.
    server.serve("/teapot", 599, "", "text/plain");
    server.serve("/empty", 200, "", "application/octet-stream");
    server.route("/chunked", [&](const HttpRequest&, Connection& c) {
        // One chunk of 0x3e8 (1000) bytes holding the whole body, with no Content-Length.
        c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + *body_ +
               "\r\n0\r\n\r\n");
    });
    server.route("/stall", [&](const HttpRequest&, Connection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + body_->substr(0, 100));
        // Sends 100 of the 1000 announced bytes, then holds the connection until the client gives
        // up.
        c.waitForPeerClose();
    });
    // Built here because the signature is used as given, without being base64 decoded first.
    std::string undecodable = base64Of("\xff\xfe not utf-8");

    struct Case {
        const char* name;
        std::string path;
        std::string signature;
        json extra;        // more arguments
        std::string error; // empty: success
        std::vector<json> messages;
        // When false, only the first and last messages are compared, since how a chunked body is
        // split into progress messages may vary.
        bool exactMessages = true;
    } cases[] = {
        {"prehashed",
         "/release.tar.gz",
         sigs_->at("prehashed"),
         json::object(),
         "",
         {started(1000), progress(1000), kFinished}},
        {"legacy",
         "/release.tar.gz",
         sigs_->at("legacy"),
         json::object(),
         "",
         {started(1000), progress(1000), kFinished}},
        {"chunked without length",
         "/chunked",
         sigs_->at("prehashed"),
         json::object(),
         "",
         {started(nullptr)},
         false},
        {"404",
         "/missing",
         sigs_->at("prehashed"),
         json::object(),
         "`Download request failed with status: 404 Not Found`",
         {}},
        {"unknown status",
         "/teapot",
         sigs_->at("prehashed"),
         json::object(),
         "`Download request failed with status: 599 <unknown status code>`",
         {}},
        {"empty body",
         "/empty",
         sigs_->at("prehashed"),
         json::object(),
         "The signature verification failed",
         {kFinished}},
        {"other key",
         "/release.tar.gz",
         sigs_->at("other key"),
         json::object(),
         "The signature was created with a different key than the one provided",
         {started(1000), progress(1000), kFinished}},
        {"edited trusted comment",
         "/release.tar.gz",
         sigs_->at("edited comment"),
         json::object(),
         "The signature verification failed",
         {started(1000), progress(1000), kFinished}},
        {"signature not base64",
         "/release.tar.gz",
         "not base64!",
         json::object(),
         "Invalid symbol 32, offset 3.",
         {started(1000), progress(1000), kFinished}},
        {"timeout shorter than the transfer",
         "/stall",
         sigs_->at("prehashed"),
         // Long enough for the head to arrive on a busy machine: the phase is the point.
         {{"timeout", 5000}},
         "request or response body error for url (" + server.url("/stall") + ")",
         {started(1000), progress(100)}},
    };
    // A fresh bridge per case: success leaves two entries (pending update and release), failure
    // leaves only the pending update.
    for (const auto& c : cases) {
        UpdaterBridge bridge(env());
        auto rid = addPending(bridge, server.url(c.path), c.signature);
        json args = {{"rid", rid}, {"onEvent", channelRef(3)}};
        // Merges the case's extra arguments, such as `timeout`, into the call.
        args.update(c.extra);
        auto got = bridge.call("download", args);
        auto messages = bridge.channelMessages(3);
        if (c.exactMessages) {
            EXPECT_EQ(messages, c.messages) << c.name;
        } else {
            ASSERT_FALSE(messages.empty()) << c.name;
            EXPECT_EQ(messages.front(), c.messages.front()) << c.name;
            EXPECT_EQ(messages.back(), kFinished) << c.name;
        }
        if (c.error.empty()) {
            EXPECT_TRUE(got.ok) << c.name << ": " << got.error();
            EXPECT_EQ(bridge.table().size(), 2u) << c.name;
        } else {
            EXPECT_FALSE(got.ok) << c.name;
            EXPECT_EQ(got.error(), c.error) << c.name;
            EXPECT_EQ(bridge.table().size(), 1u) << c.name << ": nothing unverified is kept";
        }
    }

    // Base64 of bytes that are not UTF-8: the sentence carries the text.
    UpdaterBridge bridge(env());
    // The signature is given inline here, so the expected text can search for it.
    auto got = bridge.call("download",
                           {{"rid", addPending(bridge, server.url("/release.tar.gz"), undecodable)},
                            {"onEvent", channelRef(3)}});
    ASSERT_FALSE(got.ok);
    EXPECT_NE(got.error().find(undecodable), std::string::npos) << got.error();
}

// With no headers from the check, Accept defaults to application/octet-stream. A `headers`
// argument replaces the check's headers entirely, so x-token disappears. Names are matched without
// regard to case, so X-A and x-a become one name with both values.
TEST_F(DownloadTest, HeaderOverrides) {
    TestServer server;
    server.serve("/release.tar.gz", 200, *body_, "application/octet-stream");
    struct Case {
        const char* name;
        std::vector<HttpHeader> checkHeaders;
        json override; // null: none
        std::vector<std::pair<std::string, std::vector<std::string>>> expect;
    } cases[] = {
        {"default Accept", {}, nullptr, {{"accept", {"application/octet-stream"}}}},
        {"the check's headers",
         {{"accept", "text/x-archive"}, {"x-token", "t"}},
         nullptr,
         {{"accept", {"text/x-archive"}}, {"x-token", {"t"}}}},
        {"override replaces them and repeats names",
         {{"accept", "text/x-archive"}, {"x-token", "t"}},
         pairs({{"X-A", "1"}, {"x-a", "2"}}),
         {{"accept", {"application/octet-stream"}}, {"x-token", {}}, {"x-a", {"1", "2"}}}},
    };
    for (const auto& c : cases) {
        server.clearRequests();
        UpdaterBridge bridge(env());
        auto rid = addPending(bridge, server.url("/release.tar.gz"), sigs_->at("prehashed"),
                              c.checkHeaders);
        json args = {{"rid", rid}, {"onEvent", channelRef(1)}};
        // Only cases with an override pass `headers` at all; a null override means the argument is
        // absent.
        if (!c.override.is_null()) args["headers"] = c.override;
        auto got = bridge.call("download", args);
        ASSERT_TRUE(got.ok) << c.name << ": " << got.error();
        auto requests = server.requests();
        // Exactly one request is expected, without retries.
        ASSERT_EQ(requests.size(), 1u);
        for (const auto& [name, values] : c.expect)
            EXPECT_EQ(requests[0].values(name), values) << c.name << " " << name;
    }
}

// A real download first gives both a pending id and a release id. The cases then check ids, the
// channel argument and header syntax, all before any network use.
TEST_F(DownloadTest, RefusedBeforeAnyRequest) {
    TestServer server;
    server.serve("/release.tar.gz", 200, *body_, "application/octet-stream");
    UpdaterBridge bridge(env());
    auto pending = addPending(bridge, server.url("/release.tar.gz"));
    auto downloaded = bridge.call("download", {{"rid", pending}, {"onEvent", channelRef(1)}});
    ASSERT_TRUE(downloaded.ok);
    auto bytesRid = downloaded.value.get<std::uint32_t>();
    // Picks an id that is neither of the two known ones: pending 1 and release 2 give 3, pending 1
    // and release 5 give 2.
    std::uint32_t unknown = pending + 1 == bytesRid ? pending + 2 : pending + 1;
    server.clearRequests();
    // Clears earlier scripts and requests, so the checks below see only what these cases caused.
    bridge.host.clearScripts();

    struct Case {
        const char* name;
        json args;
        std::string error;
    } cases[] = {
        {"unknown id",
         {{"rid", unknown}, {"onEvent", channelRef(2)}},
         "The resource id " + std::to_string(unknown) + " is invalid."},
        {"a downloaded release is not a pending update",
         {{"rid", bytesRid}, {"onEvent", channelRef(2)}},
         "The resource id " + std::to_string(bytesRid) + " is invalid."},
        {"missing channel",
         {{"rid", pending}},
         "invalid args `onEvent` for command `download`: command download missing required key "
         "onEvent"},
        {"bad header name",
         {{"rid", pending}, {"onEvent", channelRef(2)}, {"headers", pairs({{"a b", "c"}})}},
         "invalid HTTP header name"},
        {"bad header value",
         {{"rid", pending}, {"onEvent", channelRef(2)}, {"headers", pairs({{"a", "\x7f"}})}},
         "failed to parse header value"},
    };
    for (const auto& c : cases) {
        auto got = bridge.call("download", c.args);
        EXPECT_FALSE(got.ok) << c.name;
        EXPECT_EQ(got.error(), c.error) << c.name;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(bridge.channelMessages(2).empty());
    // Refused calls add nothing to the table and remove nothing from it: the pending update and
    // the release remain.
    EXPECT_EQ(bridge.table().size(), 2u);
}

} // namespace
} // namespace pensly::update
