/*
 * Parses minisign public-key and signature files, given as base64 of their full text, and verifies
 * data with libsodium's Ed25519. verify parses both files and compares their key ids. It then
 * checks the data signature, made over the bytes themselves for "Ed" or over their BLAKE2b-512
 * digest for "ED". Last, it checks the global signature over the signature bytes and the trusted
 * comment. Blake2b512 lets a caller hash streamed data first and pass the digest in through
 * SignedContent. isPrehashed reuses the signature parser to tell the caller which of the two
 * inputs to prepare.
 */
#include "update/minisign.h"

#include "base/base64.h"
#include "base/utf8.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace pensly::update {

namespace {

constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
constexpr const char* kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
constexpr const char* kVerificationFailed = "The signature verification failed";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Used only when the base64 decodes but is not valid UTF-8; base64 errors come back from
// decodeToString itself.
std::string undecodable(std::string_view base64Text) {
    return fmt::format("The signature {} could not be decoded: please check that it is a valid "
                       "base64 string. The signature must be the contents of the signature file "
                       "written by the release signing tool, given as a string.",
                       base64Text);
}

// Base64 -> UTF-8 text of a minisign file.
Result<std::string> decodeFile(std::string_view base64Text) {
    PENSLY_TRY_ASSIGN(auto text, base64::decodeToString(base64Text));
    if (!utf8::isValid(text)) return fail(undecodable(base64Text));
    return text;
}

// Splits into lines at "\n"; a "\r" before the "\n" belongs to the line break.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t nl = text.find('\n', start);
        // A text with no newline gives one line, and a trailing "\n" gives a final empty line, so
        // "a\nb\n" splits into "a", "b", "".
        std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

// A base64 line that must decode to exactly N bytes.
template <std::size_t N> Result<std::array<std::uint8_t, N>> decodeLine(std::string_view line) {
    auto bytes = base64::decode(line);
    // A line that is not base64 and a line of the wrong length, such as a 41-byte key line, give
    // the same error.
    if (!bytes || bytes->size() != N) return fail(kInvalidEncoding);
    std::array<std::uint8_t, N> out;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

bool supportedAlgorithm(const std::array<std::uint8_t, 2>& alg) {
    // Only "Ed" and "ED" pass; the second byte chooses between signing the data and signing its
    // digest.
    return alg[0] == 'E' && (alg[1] == 'd' || alg[1] == 'D');
}

} // namespace

Result<MinisignPublicKey> parsePublicKey(std::string_view base64Text) {
    PENSLY_TRY_ASSIGN(auto text, decodeFile(base64Text));
    auto lines = splitLines(text);
    if (lines.size() < 2) return fail(kInvalidEncoding);
    // 42 bytes = 2 algorithm + 8 key id + 32 Ed25519 public key, copied out in that order below.
    PENSLY_TRY_ASSIGN(auto raw, decodeLine<42>(lines[1]));
    MinisignPublicKey key;
    std::copy_n(raw.begin(), 2, key.algorithm.begin());
    std::copy_n(raw.begin() + 2, 8, key.keyId.begin());
    std::copy_n(raw.begin() + 10, 32, key.key.begin());
    // An unsupported algorithm is reported only after the line has decoded to the right size.
    if (!supportedAlgorithm(key.algorithm)) return fail(kUnsupportedAlgorithm);
    return key;
}

Result<MinisignSignature> parseSignature(std::string_view base64Text) {
    PENSLY_TRY_ASSIGN(auto text, decodeFile(base64Text));
    auto lines = splitLines(text);
    if (lines.size() < 4) return fail(kInvalidEncoding);
    // 74 bytes = 2 algorithm + 8 key id + 64-byte Ed25519 signature.
    PENSLY_TRY_ASSIGN(auto raw, decodeLine<74>(lines[1]));
    // The third line must start with the exact prefix; the rest becomes the trusted comment, which
    // the global signature covers.
    if (!lines[2].starts_with(kTrustedPrefix)) return fail(kInvalidEncoding);
    PENSLY_TRY_ASSIGN(auto global, decodeLine<64>(lines[3]));
    MinisignSignature sig;
    std::copy_n(raw.begin(), 2, sig.algorithm.begin());
    std::copy_n(raw.begin() + 2, 8, sig.keyId.begin());
    std::copy_n(raw.begin() + 10, 64, sig.signature.begin());
    sig.trustedComment.assign(lines[2].substr(kTrustedPrefix.size()));
    sig.globalSignature = global;
    if (!supportedAlgorithm(sig.algorithm)) return fail(kUnsupportedAlgorithm);
    return sig;
}

Blake2b512::Blake2b512() {
    // sodium_init is idempotent and thread-safe; BLAKE2b itself needs no
    // CPU probing to be correct, only to be fast.
    if (sodium_init() < 0) {
        // Only a missing entropy source makes this fail; hashing works anyway.
    }
    // No key and the 64-byte maximum output; final must ask for that same length.
    crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void Blake2b512::update(std::span<const std::uint8_t> data) {
    crypto_generichash_update(&state_, data.data(), data.size());
}

Blake2b512Digest Blake2b512::digest() {
    // Ties the digest array's size to libsodium's maximum, so final writes exactly out.size()
    // bytes.
    static_assert(crypto_generichash_BYTES_MAX == 64);
    Blake2b512Digest out{};
    crypto_generichash_final(&state_, out.data(), out.size());
    return out;
}

bool isPrehashed(std::string_view signatureBase64) {
    auto sig = parseSignature(signatureBase64);
    // The whole signature is parsed just to read the algorithm; any parse failure gives false.
    return sig && sig->algorithm[1] == 'D';
}

Result<void> verify(const SignedContent& content, std::string_view signatureBase64,
                    std::string_view publicKeyBase64) {
    PENSLY_TRY_ASSIGN(auto key, parsePublicKey(publicKeyBase64));
    PENSLY_TRY_ASSIGN(auto sig, parseSignature(signatureBase64));
    // Key ids are compared before any cryptography, which gives a distinct message for a signature
    // made with another key.
    if (sig.keyId != key.keyId)
        return fail("The signature was created with a different key than the one provided");

    // If libsodium cannot initialize, the generic verification failure is reported.
    if (sodium_init() < 0) return fail(kVerificationFailed);

    if (sig.algorithm[1] == 'D') {
        Blake2b512Digest digest{};
        // A supplied digest is used as is, and bytes is not read at all.
        if (content.digest) {
            digest = *content.digest;
        } else {
            Blake2b512 hash;
            hash.update(content.bytes);
            digest = hash.digest();
        }
        if (crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(),
                                        key.key.data()) != 0)
            return fail(kVerificationFailed);
    } else {
        if (crypto_sign_verify_detached(sig.signature.data(), content.bytes.data(),
                                        content.bytes.size(), key.key.data()) != 0)
            return fail(kVerificationFailed);
    }

    // The global signature covers the 64 signature bytes followed by the comment's bytes, so a
    // changed comment fails here even after the data check passed.
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trustedComment.begin(), sig.trustedComment.end());
    if (crypto_sign_verify_detached(sig.globalSignature.data(), global.data(), global.size(),
                                    key.key.data()) != 0)
        return fail(kVerificationFailed);
    return ok();
}

Result<void> verify(std::span<const std::uint8_t> data, std::string_view signatureBase64,
                    std::string_view publicKeyBase64) {
    // No digest is given, so a prehashed signature hashes these bytes inside verify.
    return verify(SignedContent{data}, signatureBase64, publicKeyBase64);
}

} // namespace pensly::update
