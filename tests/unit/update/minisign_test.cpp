// Keys and signatures are made here by the minisign tool itself, so the
// verifier is checked against the reference signer's real output.
#include "update/minisign.h"

#include "base/base64.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pensly::update {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Binary mode writes the archive bytes unchanged, with no newline translation.
void writeFile(const fs::path& p, std::string_view data) {
    std::ofstream out(p, std::ios::binary);
    out << data;
}

// Wraps a path in single quotes for the shell commands built in SetUpTestSuite.
std::string q(const fs::path& p) {
    return "'" + p.string() + "'";
}

// Output is discarded and stdin reads from /dev/null, so the tool cannot wait for input. ASSERT_EQ
// returns only from run itself, but the failure is still recorded against the suite set-up.
void run(const std::string& cmd) {
    int rc = std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str());
    ASSERT_EQ(rc, 0) << cmd;
}

std::vector<std::uint8_t> bytesOf(std::string_view s) {
    return {s.begin(), s.end()};
}

// getline drops each '\n' but keeps any '\r', and a last line without a newline is still returned.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);)
        out.push_back(l);
    return out;
}

// Every line, the last included, gets a '\n', restoring the file layout that lines() took apart.
std::string joinLines(const std::vector<std::string>& ls) {
    std::string out;
    for (const auto& l : ls)
        out += l + "\n";
    return out;
}

// Keys, archive and signatures are made once per suite with the minisign tool and shared by every
// test, which copies before editing.
class MinisignTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/pensly-minisign-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Two key pairs, a and b; -W makes keys without a password, so no prompt is needed.
        run("minisign -G -W -p " + q(dir_ / "a.pub") + " -s " + q(dir_ / "a.key"));
        run("minisign -G -W -p " + q(dir_ / "b.pub") + " -s " + q(dir_ / "b.key"));
        std::string archive;
        // Stepping by 7, which shares no factor with 256, cycles through all 256 byte values; for
        // example, i=37 gives 259 % 256 = 3. The archive therefore holds every byte value, zero
        // included.
        for (int i = 0; i < 5000; ++i)
            archive += static_cast<char>(i * 7 % 256);
        writeFile(dir_ / "release.tar.gz", archive);
        // Prehashed ("ED", the default), legacy ("Ed"), and one by the other key.
        run("minisign -S -s " + q(dir_ / "a.key") + " -m " + q(dir_ / "release.tar.gz") + " -x " +
            q(dir_ / "prehashed.sig") + " -t 'release 0.2.0'");
        // -l makes the legacy signature, computed over the data itself rather than over its hash.
        run("minisign -S -l -s " + q(dir_ / "a.key") + " -m " + q(dir_ / "release.tar.gz") +
            " -x " + q(dir_ / "legacy.sig"));
        run("minisign -S -s " + q(dir_ / "b.key") + " -m " + q(dir_ / "release.tar.gz") + " -x " +
            q(dir_ / "other.sig"));
        // Held by pointer so TearDownTestSuite can free it; archive() dereferences it and is valid
        // only between set-up and tear-down.
        archive_ = new std::vector<std::uint8_t>(bytesOf(archive));
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during tear-down.
        fs::remove_all(dir_, ec);
        delete archive_;
    }

    // verify takes both key and signature as base64 of the whole file text, so these helpers
    // encode the files unchanged.
    static std::string fileB64(const char* name) { return base64::encode(readFile(dir_ / name)); }
    static std::string fileText(const char* name) { return readFile(dir_ / name); }
    static const std::vector<std::uint8_t>& archive() { return *archive_; }

    static inline fs::path dir_;
    static inline std::vector<std::uint8_t>* archive_ = nullptr;
};

// A signature file has four lines: untrusted comment, signature line, trusted comment and global
// signature, so index 2 is the trusted comment. Bytes 0 and 1 of the decoded signature line name
// the algorithm.
TEST_F(MinisignTest, ToolOutputHasTheExpectedShape) {
    auto sig = lines(fileText("prehashed.sig"));
    ASSERT_EQ(sig.size(), 4u);
    EXPECT_EQ(sig[2], "trusted comment: release 0.2.0");
    auto parsed = parseSignature(fileB64("prehashed.sig"));
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->algorithm[0], 'E');
    EXPECT_EQ(parsed->algorithm[1], 'D');
    EXPECT_EQ(parsed->trustedComment, "release 0.2.0");
    auto legacy = parseSignature(fileB64("legacy.sig"));
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->algorithm[1], 'd');
    auto key = parsePublicKey(fileB64("a.pub"));
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(key->keyId, parsed->keyId);
    EXPECT_EQ(fileB64("a.pub").size(), 152u); // the size the settings carry
}

TEST_F(MinisignTest, Verification) {
    const std::string pubA = fileB64("a.pub");
    const std::string pubB = fileB64("b.pub");
    const std::string prehashed = fileB64("prehashed.sig");
    const std::string legacy = fileB64("legacy.sig");

    // Flips the low bit of byte 1234, well inside the 5000 bytes.
    std::vector<std::uint8_t> tampered = archive();
    tampered[1234] ^= 1;
    std::vector<std::uint8_t> truncated(archive().begin(), archive().end() - 1);

    // The global signature covers the trusted comment, so an edited comment must fail.
    auto edited = lines(fileText("prehashed.sig"));
    edited[2] = "trusted comment: release 9.9.9";
    const std::string editedComment = base64::encode(joinLines(edited));

    auto untrustedEdited = lines(fileText("prehashed.sig"));
    untrustedEdited[0] = "untrusted comment: anything at all";
    // Rejoins the legacy signature with CRLF line breaks, which verify must accept.
    auto crlf = lines(fileText("legacy.sig"));
    std::string crlfText;
    for (const auto& l : crlf)
        crlfText += l + "\r\n";
    std::string noFinalNewline = fileText("prehashed.sig");
    noFinalNewline.pop_back();

    auto badGlobal = lines(fileText("prehashed.sig"));
    {
        auto g = *base64::decode(badGlobal[3]);
        g[0] ^= 0x80;
        badGlobal[3] = base64::encode(g);
    }
    // The legacy signature relabelled as prehashed, and the other way round.
    auto relabel = [&](const char* file, char second) {
        auto ls = lines(fileText(file));
        auto raw = *base64::decode(ls[1]);
        raw[1] = static_cast<std::uint8_t>(second);
        ls[1] = base64::encode(raw);
        return base64::encode(joinLines(ls));
    };

    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        std::string sig;
        std::string pub;
        const char* error; // nullptr: verifies
    };
    // Every content or comment change shares this one message; only a key ID mismatch gets its own
    // text.
    const char* kFailed = "The signature verification failed";
    const std::vector<Case> cases = {
        {"prehashed", archive(), prehashed, pubA, nullptr},
        {"legacy", archive(), legacy, pubA, nullptr},
        {"untrusted comment is not covered", archive(), base64::encode(joinLines(untrustedEdited)),
         pubA, nullptr},
        {"CRLF line breaks", archive(), base64::encode(crlfText), pubA, nullptr},
        {"no final newline", archive(), base64::encode(noFinalNewline), pubA, nullptr},
        {"other key", archive(), fileB64("other.sig"), pubA,
         "The signature was created with a different key than the one provided"},
        {"other public key", archive(), prehashed, pubB,
         "The signature was created with a different key than the one provided"},
        {"tampered, prehashed", tampered, prehashed, pubA, kFailed},
        {"tampered, legacy", tampered, legacy, pubA, kFailed},
        {"truncated", truncated, prehashed, pubA, kFailed},
        {"empty archive", {}, prehashed, pubA, kFailed},
        {"edited trusted comment", archive(), editedComment, pubA, kFailed},
        {"edited global signature", archive(), base64::encode(joinLines(badGlobal)), pubA, kFailed},
        {"legacy relabelled ED", archive(), relabel("legacy.sig", 'D'), pubA, kFailed},
        {"prehashed relabelled Ed", archive(), relabel("prehashed.sig", 'd'), pubA, kFailed},
    };
    for (const auto& c : cases) {
        auto r = verify(c.data, c.sig, c.pub);
        if (!c.error) {
            EXPECT_TRUE(r) << c.name << ": " << r.error().message;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().message, c.error) << c.name;
        }
        // A download hashes as the bytes arrive, in pieces of any size, and
        // hands over only the digest for a prehashed signature: same answer.
        if (!isPrehashed(c.sig)) continue;
        Blake2b512 hash;
        std::span<const std::uint8_t> rest(c.data);
        // Piece sizes run 1, 4, 13, 40, 121 and so on, with the last clipped to what remains, so
        // chunk boundaries fall at uneven offsets. For the empty archive no update is made.
        for (std::size_t piece = 1; !rest.empty(); piece = piece * 3 + 1) {
            auto n = std::min(piece, rest.size());
            hash.update(rest.first(n));
            rest = rest.subspan(n);
        }
        auto digest = hash.digest();
        // An empty data span plus a pointer to the digest; the result, including any error text,
        // must match the whole-buffer call.
        auto streamed = verify(SignedContent{{}, &digest}, c.sig, c.pub);
        EXPECT_EQ(streamed.has_value(), r.has_value()) << c.name;
        if (!streamed && !r) {
            EXPECT_EQ(streamed.error().message, r.error().message) << c.name;
        }
    }
    // isPrehashed returns false for a legacy signature and for text that is not base64, rather
    // than failing.
    EXPECT_FALSE(isPrehashed(legacy));
    EXPECT_FALSE(isPrehashed("not base64!"));
}

TEST_F(MinisignTest, MalformedSignaturesAndKeys) {
    const std::string pub = fileB64("a.pub");
    const std::string sig = fileB64("prehashed.sig");
    const auto sigLines = lines(fileText("prehashed.sig"));
    const auto pubLines = lines(fileText("a.pub"));
    const char* kEncoding = "Invalid encoding in minisign data";
    const char* kAlgorithm = "This signature algorithm is not supported by this implementation";

    // Takes the lines by value, so the shared line vectors stay intact while one line is replaced
    // and the file re-encoded.
    auto withLine = [](std::vector<std::string> ls, std::size_t i, std::string line) {
        ls[i] = std::move(line);
        return base64::encode(joinLines(ls));
    };
    // Overwrites the two algorithm letters in a decoded signature or key line, then re-encodes the
    // line and the file.
    auto withAlgorithm = [](std::vector<std::string> ls, const char* alg) {
        auto raw = *base64::decode(ls[1]);
        raw[0] = static_cast<std::uint8_t>(alg[0]);
        raw[1] = static_cast<std::uint8_t>(alg[1]);
        ls[1] = base64::encode(raw);
        return base64::encode(joinLines(ls));
    };
    // Valid base64 whose decoded text holds the bytes 0xff 0xfe, so it fails as text rather than
    // as base64.
    const std::string nonUtf8 = base64::encode(std::string_view("untrusted \xff\xfe comment\n"));
    auto undecodable = [](const std::string& text) {
        return "The signature " + text +
               " could not be decoded: please check that it is a valid base64 string. The "
               "signature must be the contents of the signature file written by the release "
               "signing tool, given as a string.";
    };

    struct Case {
        const char* name;
        std::string sig;
        std::string pub;
        std::string error;
    };
    // Base64 errors give the offending character code and its offset: the space in "not base64!"
    // is symbol 32 at offset 3, and '%' in "RW%" is 37 at offset 2. Structural faults, such as a
    // wrong line count, a short line or a missing "trusted comment: " prefix, give kEncoding.
    // Algorithm letters are case-sensitive, so "ed" is refused like "Xd". With both inputs bad,
    // the key's error wins because the key is parsed first.
    const std::vector<Case> cases = {
        // The signature text itself.
        {"signature not base64", "not base64!", pub, "Invalid symbol 32, offset 3."},
        {"signature bad padding", sig.substr(0, sig.size() - 2), pub, "Invalid padding"},
        {"signature not UTF-8", nonUtf8, pub, undecodable(nonUtf8)},
        {"signature two lines", base64::encode(sigLines[0] + "\n" + sigLines[1] + "\n"), pub,
         kEncoding},
        {"signature line not base64", withLine(sigLines, 1, "RU!!"), pub, kEncoding},
        {"signature line too short", withLine(sigLines, 1, sigLines[1].substr(0, 96)), pub,
         kEncoding},
        {"no trusted comment prefix", withLine(sigLines, 2, "comment: x"), pub, kEncoding},
        {"global signature wrong length", withLine(sigLines, 3, "AAAA"), pub, kEncoding},
        {"signature algorithm", withAlgorithm(sigLines, "Xd"), pub, kAlgorithm},
        {"signature algorithm lower case", withAlgorithm(sigLines, "ed"), pub, kAlgorithm},
        // The public key, which is read first.
        {"key not base64", sig, "RW%", "Invalid symbol 37, offset 2."},
        {"key not UTF-8", sig, nonUtf8, undecodable(nonUtf8)},
        {"key one line", sig, base64::encode(pubLines[0] + "\n"), kEncoding},
        {"key bare key line", sig, base64::encode(pubLines[1]), kEncoding},
        {"key line too short", sig, withLine(pubLines, 1, pubLines[1].substr(0, 52)), kEncoding},
        {"key algorithm", sig, withAlgorithm(pubLines, "Ex"), kAlgorithm},
        {"key checked before signature", "not base64!", withAlgorithm(pubLines, "Ex"), kAlgorithm},
    };
    // Every case uses the real archive, so each failure comes only from the edited signature or
    // key.
    for (const auto& c : cases) {
        auto r = verify(archive(), c.sig, c.pub);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message, c.error) << c.name;
    }
}

// The key's second algorithm letter becomes 'D' and verification still succeeds, so a key labelled
// like a prehashed signature is accepted.
TEST_F(MinisignTest, PrehashedKeyAlgorithmIsAccepted) {
    auto pubLines = lines(fileText("a.pub"));
    auto raw = *base64::decode(pubLines[1]);
    raw[1] = 'D';
    pubLines[1] = base64::encode(raw);
    EXPECT_TRUE(verify(archive(), fileB64("prehashed.sig"), base64::encode(joinLines(pubLines))));
}

} // namespace
} // namespace pensly::update
