/*
 * Checks the Base64 codec: the standard test vectors in both directions, round trips over random
 * bytes of every length up to 69 and over all 256 byte values, and the exact error text for each
 * kind of bad input. Decoding returns a result holding either bytes (or a string, for
 * decodeToString) or an error with a message.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace pensly {
namespace {

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64::encode(std::string_view(plain)), encoded);
        auto d = base64::decodeToString(encoded);
        ASSERT_TRUE(d) << encoded << ": " << d.error().message;
        EXPECT_EQ(*d, plain);
    }
}

TEST(Base64, RoundTripsEveryByteAndLength) {
    // The fixed seed keeps the random bytes identical on every run; lengths 0 to 69 hit each
    // remainder of length modulo 3, so every padding shape is encoded.
    std::mt19937 rng(7);
    for (std::size_t len = 0; len < 70; ++len) {
        std::vector<std::uint8_t> bytes(len);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(rng());
        std::string text = base64::encode(bytes);
        // Output length is a multiple of four for every input length, so "=" padding is written
        // even for one or two leftover bytes.
        EXPECT_EQ(text.size() % 4, 0u);
        auto back = base64::decode(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(*back, bytes);
    }
    // All 256 byte values force the two symbols beyond letters and digits to appear, confirming
    // the '+' and '/' alphabet; the error table shows '-' and '_' are rejected.
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    std::string text = base64::encode(all);
    EXPECT_NE(text.find('+'), std::string::npos);
    EXPECT_NE(text.find('/'), std::string::npos);
    EXPECT_EQ(*base64::decode(text), all);
}

TEST(Base64, ErrorTexts) {
    struct Case {
        std::string input;
        const char* message;
    };
    const Case cases[] = {
        // Outside the alphabet, first offending byte wins.
        {"Zm9v!", "Invalid symbol 33, offset 4."},
        {"Zm-v", "Invalid symbol 45, offset 2."},
        {"Zm_v", "Invalid symbol 95, offset 2."},
        {"Zm9 ", "Invalid symbol 32, offset 3."},
        {"Zm9v\n", "Invalid symbol 10, offset 4."},
        {"\xC3\xA9mm", "Invalid symbol 195, offset 0."},
        {"A!A", "Invalid symbol 33, offset 1."},
        // "=" before other symbols is not padding.
        {"AA=A", "Invalid symbol 61, offset 2."},
        {"=AAA", "Invalid symbol 61, offset 0."},
        {"Zg==Zg==", "Invalid symbol 61, offset 2."},
        // A length no encoding has (one symbol left over).
        {"A", "Invalid input length: 1"},
        {"Zm9vY", "Invalid input length: 5"},
        {"Zm9vY=", "Invalid padding"},
        {"AA===", "Invalid input length: 5"},
        // Missing or wrong padding.
        {"Zg", "Invalid padding"},
        {"Zm8", "Invalid padding"},
        {"Zg=", "Invalid padding"},
        {"A===", "Invalid padding"},
        {"====", "Invalid padding"},
        {"Zm9v====", "Invalid padding"},
        {"Zm9vA===", "Invalid padding"},
        // Non-zero unused bits in the last symbol.
        {"Zh==", "Invalid last symbol 104, offset 1."},
        {"Zm9=", "Invalid last symbol 57, offset 2."},
        {"Zm9vYmF=", "Invalid last symbol 70, offset 6."},
    };
    // The checks run in order alphabet, length, padding, last-symbol bits: "Zg==Zg==" fails at its
    // inner "=" as a bad symbol, a length with remainder 1 modulo 4 ("A", or five symbols) is a
    // length error, and remainders 2 and 3 without proper "=" are padding errors.
    for (const auto& c : cases) {
        auto r = base64::decode(c.input);
        ASSERT_FALSE(r) << c.input;
        EXPECT_EQ(r.error().message, c.message) << c.input;
    }
}

} // namespace
} // namespace pensly
