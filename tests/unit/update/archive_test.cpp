// Release archives, friendly and hostile, are built here with libarchive's
// writer; each unpack runs in a fresh sandbox whose neighbouring folder must
// come out untouched.
#include "update/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace pensly::update {
namespace {

namespace fs = std::filesystem;

// One archive member to write; fields a kind does not use stay empty. Every entry gets the same
// mtime, which UnpacksABundle expects back on the unpacked items.
struct Entry {
    enum Kind { File, Dir, Symlink, Hardlink, Fifo } kind = File;
    std::string path;
    std::string data; // File
    unsigned mode = 0644;
    std::string link; // Symlink target or Hardlink path
    time_t mtime = 1700000000;
};

// Positional initialisation fills kind, path, data, mode and link, leaving mtime at its default.
Entry file(std::string path, std::string data, unsigned mode = 0644) {
    return {Entry::File, std::move(path), std::move(data), mode, {}};
}
Entry dir(std::string path, unsigned mode = 0755) {
    return {Entry::Dir, std::move(path), {}, mode, {}};
}
Entry symlink(std::string path, std::string target) {
    return {Entry::Symlink, std::move(path), {}, 0777, std::move(target)};
}
// The hard link target is the stored path of another entry, not a filesystem path.
Entry hardlink(std::string path, std::string target) {
    return {Entry::Hardlink, std::move(path), {}, 0644, std::move(target)};
}

// libarchive's write callback: appends each block to the vector passed as client data and reports
// all n bytes as written.
la_ssize_t appendBytes(struct archive*, void* out, const void* buf, size_t n) {
    auto* v = static_cast<std::vector<std::uint8_t>*>(out);
    auto* p = static_cast<const std::uint8_t*>(buf);
    v->insert(v->end(), p, p + n);
    return static_cast<la_ssize_t>(n);
}

// Builds a gzip-compressed tar in memory, in pax-restricted format or GNU format when `gnu` is
// set. Every entry gets owner and group 4242 so tests can check ownership is not applied.
std::vector<std::uint8_t> makeTarGz(const std::vector<Entry>& entries, bool gnu = false) {
    std::vector<std::uint8_t> out;
    struct archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    if (gnu)
        archive_write_set_format_gnutar(a);
    else
        archive_write_set_format_pax_restricted(a);
    // `out` is the client data handed to appendBytes; no open or close callbacks are needed.
    archive_write_open(a, &out, nullptr, appendBytes, nullptr);
    for (const auto& e : entries) {
        struct archive_entry* ae = archive_entry_new();
        archive_entry_set_pathname(ae, e.path.c_str());
        archive_entry_set_mtime(ae, e.mtime, 0);
        archive_entry_set_perm(ae, static_cast<mode_t>(e.mode));
        archive_entry_set_uid(ae, 4242);
        archive_entry_set_gid(ae, 4242);
        switch (e.kind) {
        case Entry::File:
            archive_entry_set_filetype(ae, AE_IFREG);
            archive_entry_set_size(ae, static_cast<la_int64_t>(e.data.size()));
            break;
        case Entry::Dir:
            archive_entry_set_filetype(ae, AE_IFDIR);
            break;
        case Entry::Symlink:
            archive_entry_set_filetype(ae, AE_IFLNK);
            archive_entry_set_symlink(ae, e.link.c_str());
            break;
        case Entry::Hardlink:
            // A hard link is a regular-file header naming its target, with size 0 and no data.
            archive_entry_set_filetype(ae, AE_IFREG);
            archive_entry_set_hardlink(ae, e.link.c_str());
            archive_entry_set_size(ae, 0);
            break;
        case Entry::Fifo:
            archive_entry_set_filetype(ae, AE_IFIFO);
            break;
        }
        // A header failure is recorded but writing goes on with the remaining entries.
        EXPECT_EQ(archive_write_header(a, ae), ARCHIVE_OK) << archive_error_string(a);
        // Empty files write no data; their header size is already 0.
        if (e.kind == Entry::File && !e.data.empty())
            archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(ae);
    }
    // Closing flushes the last tar blocks and the gzip trailer, so `out` is complete only after
    // this.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// lstat does not follow links, so symlinks report their own mode and mtime.
struct stat lstatOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

// Every path below `root` with its kind, size and content, to compare before
// and after.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Keys are paths relative to root; values are mode and mtime, plus content for files and the
    // target for links. With directory_options::none, linked folders are listed but not entered.
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none);
         it != fs::recursive_directory_iterator(); ++it) {
        const auto& p = it->path();
        struct stat st = lstatOf(p);
        std::string desc = std::to_string(st.st_mode) + ":" + std::to_string(st.st_mtime);
        if (S_ISREG(st.st_mode)) desc += ":" + readFile(p);
        if (S_ISLNK(st.st_mode)) desc += ":" + fs::read_symlink(p).string();
        out[fs::relative(p, root).string()] = desc;
    }
    return out;
}

// Each test unpacks into dest_ while outside_, a sibling with a subfolder and a file, is
// snapshotted before and compared after.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::umask(022);
        char tmpl[] = "/tmp/pensly-archive-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        dest_ = root_ / "dest";
        outside_ = root_ / "outside";
        fs::create_directories(dest_);
        fs::create_directories(outside_ / "sub");
        std::ofstream(outside_ / "keep") << "precious";
        before_ = snapshot(outside_);
    }
    void TearDown() override {
        // Nothing may have appeared next to the extraction directory.
        std::vector<std::string> top;
        // Only dest and outside may exist in root_ after a test.
        for (const auto& e : fs::directory_iterator(root_))
            top.push_back(e.path().filename());
        std::sort(top.begin(), top.end());
        EXPECT_EQ(top, (std::vector<std::string>{"dest", "outside"}));
        EXPECT_EQ(snapshot(outside_), before_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Builds the archive and unpacks it from memory into dest_.
    Result<void> unpack(const std::vector<Entry>& entries, bool gnu = false) {
        auto bytes = makeTarGz(entries, gnu);
        return unpackArchive(bytes, dest_);
    }

    // The prefix the tests expect on every layout refusal, followed by ": " and a reason.
    std::string refusal(const std::string& stored) const {
        return "failed to unpack `" + stored + "` into `" + dest_.string() + "`";
    }

    fs::path root_, dest_, outside_;
    std::map<std::string, std::string> before_;
};

TEST_F(ArchiveTest, UnpacksABundle) {
    // 300000 bytes with a letter every 7 bytes, so the data spans many write blocks and is not all
    // one byte.
    std::string big(300000, 'x');
    for (std::size_t i = 0; i < big.size(); i += 7)
        big[i] = static_cast<char>('a' + i % 26);
    // 150 characters is longer than the 100-byte tar name field, so the writer must use its
    // extended form for this name.
    const std::string longName(150, 'n');
    auto r = unpack({
        dir("Pensly.app/", 0750),
        dir("Pensly.app/Contents/"),
        file("Pensly.app/Contents/Info.plist", "<plist/>"),
        dir("Pensly.app/Contents/MacOS/"),
        file("Pensly.app/Contents/MacOS/pensly", "#!/bin/sh\n", 04755),
        file("Pensly.app/Contents/Resources/big.bin", big, 02640),
        file("Pensly.app/Contents/Resources/" + longName, "long", 0600),
        symlink("Pensly.app/Contents/Current", "MacOS"),
        symlink("Pensly.app/Contents/Escape", "../../../../etc/passwd"),
        hardlink("Pensly.app/Contents/MacOS/pensly-link", "Pensly.app/Contents/MacOS/pensly"),
        dir("Pensly.app/Contents/ReadOnly/", 01555),
        file("Pensly.app/Contents/ReadOnly/inside", "ro", 0444),
    });
    ASSERT_TRUE(r) << r.error().message;

    // Paths are checked below dest_ without Pensly.app: the first component of every stored path
    // is dropped.
    EXPECT_EQ(readFile(dest_ / "Contents/Info.plist"), "<plist/>");
    EXPECT_EQ(readFile(dest_ / "Contents/Resources/big.bin"), big);
    EXPECT_EQ(readFile(dest_ / "Contents/Resources" / longName), "long");
    EXPECT_EQ(readFile(dest_ / "Contents/ReadOnly/inside"), "ro");

    struct ModeCase {
        const char* path;
        unsigned mode;
    };
    const ModeCase modes[] = {
        {"", 0750},                           // the top-level directory entry
        {"Contents/MacOS/pensly", 0755},      // execute kept, set-user-id dropped
        {"Contents/Resources/big.bin", 0640}, // set-group-id dropped
        {"Contents/Resources", 0755},         // made as a missing parent (0777 & ~022)
        {"Contents/ReadOnly", 0555},          // sticky dropped, applied after its content
        {"Contents/ReadOnly/inside", 0444},
    };
    for (const auto& m : modes) {
        struct stat st = lstatOf(dest_ / m.path);
        EXPECT_EQ(st.st_mode & 07777, m.mode) << m.path;
        // The 4242 owner stored in the archive never shows up on disk.
        EXPECT_NE(st.st_uid, 4242u) << m.path; // owner never applied
    }
    // Times are restored on folders, files and the symlink itself, whose own mtime lstat reports.
    for (const char* p : {"", "Contents", "Contents/MacOS/pensly", "Contents/ReadOnly",
                          "Contents/Info.plist", "Contents/Current"})
        EXPECT_EQ(lstatOf(dest_ / p).st_mtime, 1700000000) << p;

    EXPECT_EQ(fs::read_symlink(dest_ / "Contents/Current"), "MacOS");
    // A symlink's target is kept as stored text, even one that climbs out; only writing through
    // links is refused.
    EXPECT_EQ(fs::read_symlink(dest_ / "Contents/Escape"), "../../../../etc/passwd");
    // The hard link and its target share an inode, so it is a true link, not a copy.
    EXPECT_EQ(lstatOf(dest_ / "Contents/MacOS/pensly-link").st_ino,
              lstatOf(dest_ / "Contents/MacOS/pensly").st_ino);
}

TEST_F(ArchiveTest, LayoutRules) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::vector<std::pair<std::string, std::string>> files; // path below dest, content
        bool gnu = false;
    };
    const std::vector<Case> cases = {
        {"top-level name does not matter", {file("Other.app/a", "1")}, {{"a", "1"}}},
        {"two top-level directories merge",
         {file("A.app/x", "from A"), file("B.app/y", "from B"), file("B.app/sub/z", "z")},
         {{"x", "from A"}, {"y", "from B"}, {"sub/z", "z"}}},
        {"a leading ./ is the first component", {file("./top/x", "1")}, {{"top/x", "1"}}},
        {"empty and . parts are skipped", {file("top//a/./b", "1")}, {{"a/b", "1"}}},
        {"later entry replaces earlier", {file("t/a", "old"), file("t/a", "new")}, {{"a", "new"}}},
        {"a file replaces a symbolic link instead of following it",
         {symlink("t/a", (outside_ / "keep").string()), file("t/a", "mine")},
         {{"a", "mine"}}},
        {"a directory replaces a symbolic link",
         {symlink("t/d", outside_.string()), dir("t/d/"), file("t/d/f", "in")},
         {{"d/f", "in"}}},
        {"GNU long names",
         {file("t/" + std::string(120, 'g') + "/f", "gnu")},
         {{std::string(120, 'g') + "/f", "gnu"}},
         true},
    };
    // Each case starts from an empty dest_, so earlier cases cannot affect it.
    for (const auto& c : cases) {
        fs::remove_all(dest_);
        fs::create_directory(dest_);
        auto r = unpack(c.entries, c.gnu);
        ASSERT_TRUE(r) << c.name << ": " << r.error().message;
        for (const auto& [path, content] : c.files) {
            // Each expected file must be a real file, not a symlink left from an earlier entry.
            EXPECT_FALSE(fs::is_symlink(dest_ / path)) << c.name;
            EXPECT_EQ(readFile(dest_ / path), content) << c.name << ": " << path;
        }
    }
}

TEST_F(ArchiveTest, HostileEntriesAreRefused) {
    const std::string out = outside_.string();
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::string failing; // the stored path named in the error
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"parent components",
         {file("../../x", "x")},
         "../../x",
         "path has a parent-directory component"},
        {"parent components after the first",
         {file("top/../../outside/keep", "x")},
         "top/../../outside/keep",
         "path has a parent-directory component"},
        {"absolute path", {file(out + "/abs", "x")}, out + "/abs", "absolute path"},
        {"write through a symbolic link to outside",
         {symlink("top/link", out), file("top/link/pwned", "x")},
         "top/link/pwned",
         "path leads through the symbolic link `link`"},
        {"write through a relative symbolic link",
         {symlink("top/up", "../outside"), file("top/up/sub/pwned", "x")},
         "top/up/sub/pwned",
         "path leads through the symbolic link `up`"},
        {"directory through a symbolic link",
         {symlink("top/l", out), dir("top/l/d/")},
         "top/l/d/",
         "path leads through the symbolic link `l`"},
        {"symbolic link through a symbolic link",
         {symlink("top/l", out), symlink("top/l/evil", "/")},
         "top/l/evil",
         "path leads through the symbolic link `l`"},
        {"hard link to an absolute path",
         {hardlink("top/h", out + "/keep")},
         "top/h",
         "hard link target: absolute path"},
        {"hard link climbing out",
         {hardlink("top/h", "top/../../outside/keep")},
         "top/h",
         "hard link target: path has a parent-directory component"},
        {"hard link to something not in the archive",
         {hardlink("top/h", "top/nothing")},
         "top/h",
         "hard link target `top/nothing` is not an earlier entry"},
        {"hard link to a later entry",
         {hardlink("top/h", "top/f"), file("top/f", "x")},
         "top/h",
         "hard link target `top/f` is not an earlier entry"},
        {"hard link through a symbolic link",
         {symlink("top/l", out), hardlink("top/h", "top/l/keep")},
         "top/h",
         "hard link target `top/l/keep` is not an earlier entry"},
        {"a file as the extraction directory",
         {file("README", "x")},
         "README",
         "only a directory can be the extraction directory"},
        {"a file over a directory",
         {dir("top/d/"), file("top/d", "x")},
         "top/d",
         "a directory is in the way"},
        {"fifo",
         {Entry{Entry::Fifo, "top/fifo", {}, 0644, {}}},
         "top/fifo",
         "unsupported entry type"},
    };
    for (const auto& c : cases) {
        fs::remove_all(dest_);
        fs::create_directory(dest_);
        auto r = unpack(c.entries);
        ASSERT_FALSE(r) << c.name;
        // The whole message must match: the refusal prefix with the stored path as written in the
        // archive, then the reason.
        EXPECT_EQ(r.error().message, refusal(c.failing) + ": " + c.reason) << c.name;
    }
}

TEST_F(ArchiveTest, FormatErrorsUseTheReadersMessage) {
    // Incompressible content, so that half of the gzip stream ends inside it.
    std::mt19937 rng(1);
    std::string big(200000, '\0');
    for (auto& ch : big)
        ch = static_cast<char>(rng());
    auto good = makeTarGz({file("t/a", big), file("t/b", "after")});
    std::vector<std::uint8_t> truncated(good.begin(),
                                        good.begin() + static_cast<long>(good.size() / 2));
    std::vector<std::uint8_t> garbage(100, 0x42);
    // The first 10 bytes hold the fixed gzip header and no compressed data.
    std::vector<std::uint8_t> headerOnly(good.begin(), good.begin() + 10);
    const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
        {"truncated gzip", truncated},
        {"gzip header only", headerOnly},
        {"not an archive", garbage},
        {"empty", {}},
    };
    // Reader and format errors carry libarchive's own message, never the "failed to unpack" prefix
    // that layout refusals use.
    for (const auto& [name, bytes] : cases) {
        fs::remove_all(dest_);
        fs::create_directory(dest_);
        auto r = unpackArchive(bytes, dest_);
        ASSERT_FALSE(r) << name;
        EXPECT_FALSE(r.error().message.empty()) << name;
        EXPECT_EQ(r.error().message.find("failed to unpack"), std::string::npos)
            << name << ": " << r.error().message;
    }
}

// A private file holding `bytes`, its offset left at `offset` (named only
// for a moment: macOS has no O_TMPFILE).
int fileWith(const std::vector<std::uint8_t>& bytes, off_t offset) {
    // mkstemp fills in the X's and opens the file; unlinking at once leaves it reachable only
    // through the descriptor.
    std::string name = (fs::temp_directory_path() / "pensly-archive-file-XXXXXX").string();
    int fd = ::mkstemp(name.data());
    if (fd < 0) return -1;
    ::unlink(name.c_str());
    // Fails on a short write or if the offset cannot be set, closing the descriptor so nothing
    // leaks.
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::lseek(fd, offset, SEEK_SET) != offset) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The download keeps the archive in a file: unpacking from it gives the same
// tree as from memory, twice in a row (a failed install may be retried),
// whatever the descriptor's offset, which stays where it was.
TEST_F(ArchiveTest, UnpacksFromAFileAsFromMemory) {
    std::mt19937 rng(3);
    // 700000 random bytes, so reading from the file needs many reads.
    std::string big(700000, '\0');
    for (auto& ch : big)
        ch = static_cast<char>(rng());
    // Every folder has its own entry, so its time is the archive's in both trees.
    auto bytes =
        makeTarGz({dir("A.app/", 0755), dir("A.app/bin/", 0755), file("A.app/bin/x", big, 0755),
                   file("A.app/readme", "hello"), symlink("A.app/link", "readme")});
    ASSERT_TRUE(unpackArchive(bytes, dest_));
    // The tree unpacked from memory is the reference for both rounds from the file.
    const auto fromMemory = snapshot(dest_);

    // Offset 17 is not the start of the archive, so the test shows unpacking does not read from
    // the current offset and does not move it.
    int fd = fileWith(bytes, 17);
    ASSERT_GE(fd, 0);
    for (int round = 0; round < 2; ++round) {
        fs::remove_all(dest_);
        fs::create_directory(dest_);
        ASSERT_TRUE(unpackArchive(fd, dest_)) << round;
        EXPECT_EQ(snapshot(dest_), fromMemory) << round;
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 17) << round;
    }
    ::close(fd);

    // A cut file fails with the reader's message, as cut bytes do.
    std::vector<std::uint8_t> half(bytes.begin(),
                                   bytes.begin() + static_cast<long>(bytes.size() / 2));
    // The cut file starts at offset 0, so only the truncation can make it fail.
    fd = fileWith(half, 0);
    ASSERT_GE(fd, 0);
    fs::remove_all(dest_);
    fs::create_directory(dest_);
    auto cut = unpackArchive(fd, dest_);
    ::close(fd);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message.find("failed to unpack"), std::string::npos)
        << cut.error().message;

    // A descriptor that cannot be read names the failure.
    fs::remove_all(dest_);
    fs::create_directory(dest_);
    // -1 is never a valid descriptor, so the error text must include the system's "Bad file
    // descriptor".
    auto closed = unpackArchive(-1, dest_);
    ASSERT_FALSE(closed);
    EXPECT_NE(closed.error().message.find("Bad file descriptor"), std::string::npos)
        << closed.error().message;
}

TEST_F(ArchiveTest, MissingExtractionDirectory) {
    auto bytes = makeTarGz({file("t/a", "1")});
    // The parent exists but the last folder does not, so the error must carry the system's "No
    // such file or directory".
    auto r = unpackArchive(bytes, root_ / "dest" / "missing");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("No such file or directory"), std::string::npos);
}

} // namespace
} // namespace pensly::update
