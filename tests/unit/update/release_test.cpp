// The maker's release steps: a packed folder unpacks (and installs) to the
// same tree, the feed file is written so the check reads it, and the
// verifier accepts what minisign -S writes.
#include "update/release.h"

#include "testing/update_fixtures.h"
#include "update/archive.h"
#include "update/install_release.h"
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace pensly::update {
namespace {

using namespace testing;
using nlohmann::json;

// A listing of a tree: relative path -> kind, mode and content or target.
std::map<std::string, std::string> listing(const std::filesystem::path& root) {
    // Keys are paths relative to root, so trees at different places compare equal, and the ordered
    // map makes the comparison independent of directory iteration order.
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        // lstat, not stat, so a symlink's own mode is recorded rather than its target's.
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        std::string what = std::to_string(st.st_mode & 07777) + " ";
        if (e.is_symlink())
            what += "-> " + std::filesystem::read_symlink(e.path()).string();
        else if (e.is_directory())
            what += "dir";
        else
            what += readFile(e.path()) + " links=" + std::to_string(st.st_nlink);
        out[e.path().lexically_relative(root).string()] = what;
    }
    return out;
}

// The bundle gets a 150-character directory name, longer than the 100-byte name field of a plain
// tar header, plus a symlink, a hard link and a setuid bit.
TEST(Release, PackedFolderUnpacksToTheSameTree) {
    TempDir dir;
    auto app = dir / "Pensly";
    makeBundle(app, "0.2.0");
    std::string longName(150, 'n');
    writeFile(app / "share" / longName / "deep.txt", "deep");
    std::filesystem::create_symlink("pensly", app / "bin" / "pensly-link");
    std::filesystem::create_hard_link(app / "VERSION", app / "VERSION.hard");
    ::chmod((app / "bin" / "pensly").c_str(), 04755);

    auto bytes = packBundle(app);
    ASSERT_TRUE(bytes) << bytes.error().message;
    auto out = dir / "out";
    std::filesystem::create_directory(out);
    ASSERT_TRUE(unpackArchive(*bytes, out));
    auto expected = listing(app);
    expected["bin/pensly"].replace(0, 5, "493 "); // 04755 ("2541 ") is packed as 0755
    EXPECT_EQ(listing(out), expected);

    // And it installs over an application folder of another name.
    auto installed = dir / "apps" / "current";
    makeBundle(installed, "0.1.0");
    InstallOptions options;
    options.identifier = kTestIdentifier;
    options.runningExecutable = installed / "bin" / "pensly";
    // The target folder is named current, unlike the packed folder Pensly, so this shows the
    // install does not depend on the folder's name.
    auto done = installRelease(*bytes, installed, options);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(readFile(installed / "VERSION"), "0.2.0\n");

    // A folder that does not exist must give an error, not an archive.
    EXPECT_FALSE(packBundle(dir / "missing"));
}

TEST(Release, FeedFile) {
    TempDir dir;
    auto key = makeKeyPair(dir.path(), "k");
    writeFile(dir / "a.tar.gz", "archive");
    std::string sig = signFile(key, dir / "a.tar.gz");

    ReleaseDescription r{"v0.2.0",
                         "Fixes",
                         "2024-06-01T10:00:00+02:00",
                         {{"linux-x86_64", "https://dl.example/a.tar.gz", sig}}};
    auto first = updateFeed(std::nullopt, r);
    ASSERT_TRUE(first) << first.error().message;
    auto manifest = readManifest(*first);
    ASSERT_TRUE(manifest) << manifest.error().message;
    // The leading v of the description's version is gone once the feed is read back.
    EXPECT_EQ(manifest->version.text(), "0.2.0");
    EXPECT_EQ(manifest->notes, "Fixes");
    // Resolving for linux on x86_64 must find the single entry keyed linux-x86_64.
    auto archive = resolveRelease(*manifest, PlatformFacts{"linux", "x86_64", "app"}, std::nullopt);
    ASSERT_TRUE(archive) << archive.error().message;
    EXPECT_EQ(archive->url.href(), "https://dl.example/a.tar.gz");
    EXPECT_EQ(archive->signature, base64Of(sig)) << "the whole .minisig text, in base64";

    // Same version: another platform joins. New version: the old entries go.
    ReleaseDescription mac{"0.2.0",
                           std::nullopt,
                           "2024-06-02T00:00:00Z",
                           {{"darwin-x86_64", "https://dl.example/m.tar.gz", sig}}};
    // A second description with the same version adds its platform beside the first, and the
    // first's notes stay because this one has none.
    auto second = updateFeed(*first, mac);
    ASSERT_TRUE(second);
    auto doc = json::parse(*second);
    EXPECT_EQ(doc["platforms"].size(), 2u);
    EXPECT_EQ(doc["notes"], "Fixes");
    ReleaseDescription next{"0.3.0",
                            "New",
                            "2024-07-01T00:00:00Z",
                            {{"linux-x86_64", "https://dl.example/b.tar.gz", sig}}};
    // A newer version replaces every earlier platform entry, leaving only its own.
    auto third = json::parse(*updateFeed(*second, next));
    EXPECT_EQ(third["platforms"].size(), 1u);
    EXPECT_EQ(third["version"], "0.3.0");

    struct Case {
        const char* name;
        ReleaseDescription release;
    } bad[] = {
        {"version", {"zero", {}, "2024-06-01T00:00:00Z", {{"k", "https://x/a", sig}}}},
        {"date", {"1.0.0", {}, "yesterday", {{"k", "https://x/a", sig}}}},
        {"url", {"1.0.0", {}, "2024-06-01T00:00:00Z", {{"k", "a.tar.gz", sig}}}},
        {"signature",
         {"1.0.0", {}, "2024-06-01T00:00:00Z", {{"k", "https://x/a", "not a signature"}}}},
        {"no platform", {"1.0.0", {}, "2024-06-01T00:00:00Z", {}}},
    };
    // Each bad description breaks one field of an otherwise valid one, so each refusal points at
    // that field's check.
    for (const auto& c : bad)
        EXPECT_FALSE(updateFeed(std::nullopt, c.release)) << c.name;
    // An existing feed that is a JSON array rather than an object is refused.
    EXPECT_FALSE(updateFeed(std::string("[1]"), r));
}

TEST(Release, VerifierAcceptsWhatMinisignWrites) {
    TempDir dir;
    auto key = makeKeyPair(dir.path(), "k");
    auto other = makeKeyPair(dir.path(), "o");
    std::string data(100000, 'x');
    writeFile(dir / "a.tar.gz", data);
    std::string prehashed = signFile(key, dir / "a.tar.gz");
    // true selects the legacy signature form, so both forms are checked in the loop below.
    std::string legacy = signFile(key, dir / "a.tar.gz", true);
    std::string pub = readFile(key.pub);
    auto bytes = bytesOf(data);

    for (const auto& sig : {prehashed, legacy}) {
        // File text or its base64, for both arguments.
        EXPECT_TRUE(verifyRelease(bytes, sig, pub));
        EXPECT_TRUE(verifyRelease(bytes, base64Of(sig), base64Of(pub)));
    }
    auto tampered = bytes;
    tampered[10] ^= 1;
    // Flipping one bit of the data gives the bad-signature message, while a signature checked
    // against another key gives the key-mismatch message, so the two causes are reported apart.
    EXPECT_EQ(verifyRelease(tampered, prehashed, pub).error().message,
              "The signature verification failed");
    EXPECT_EQ(verifyRelease(bytes, prehashed, readFile(other.pub)).error().message,
              "The signature was created with a different key than the one provided");
}

} // namespace
} // namespace pensly::update
