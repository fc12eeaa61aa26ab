#pragma once
// Verification of minisign signatures (Ed25519; "Ed" signs the data itself,
// "ED" its BLAKE2b-512 digest). Keys and signatures arrive as base64 of the
// whole .pub / .minisig file text, as release feeds and settings carry them.
#include "base/result.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pensly::update {

struct MinisignPublicKey {
    std::array<std::uint8_t, 2> algorithm{};
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    std::array<std::uint8_t, 2> algorithm{};
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 64> signature{};
    std::string trustedComment; // the text after "trusted comment: "
    std::array<std::uint8_t, 64> globalSignature{};
};

// Base64 of a public-key file: an untrusted comment line, then the key line.
Result<MinisignPublicKey> parsePublicKey(std::string_view base64Text);

// Base64 of a signature file: untrusted comment, signature, trusted comment,
// global signature.
Result<MinisignSignature> parseSignature(std::string_view base64Text);

using Blake2b512Digest = std::array<std::uint8_t, 64>;

// BLAKE2b-512 fed piece by piece, so a download can be hashed as it arrives.
class Blake2b512 {
public:
    Blake2b512();
    void update(std::span<const std::uint8_t> data);
    Blake2b512Digest digest();

private:
    crypto_generichash_state state_;
};

// True when the signature reads and is prehashed ("ED"): then only the
// digest of the data is needed. False for legacy ("Ed") signatures and for
// anything unreadable (verify reports why).
bool isPrehashed(std::string_view signatureBase64);

// The data a signature covers, as the verifier needs it: a prehashed
// signature uses `digest` when given (else hashes `bytes`); a legacy one
// needs `bytes`, the whole data.
struct SignedContent {
    std::span<const std::uint8_t> bytes;
    const Blake2b512Digest* digest = nullptr;
};

// Checks, in order: the key, the signature, that the key ids match, the data
// signature, then the global signature over the trusted comment. The first
// failure is returned with the text the page sees.
Result<void> verify(const SignedContent& content, std::string_view signatureBase64,
                    std::string_view publicKeyBase64);
Result<void> verify(std::span<const std::uint8_t> data, std::string_view signatureBase64,
                    std::string_view publicKeyBase64);

} // namespace pensly::update
