/*
 * Encodes three bytes into four alphabet symbols, with '=' filling a short final group. Decoding
 * goes through one shared template that checks symbols, length and padding before converting, then
 * rejects stray bits in the last symbol. decode and decodeToString differ only in the container
 * they fill.
 */
#include "base/base64.h"

#include <fmt/format.h>

#include <array>

namespace pensly::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its 6-bit value, or -1 when the byte is outside the alphabet, '=' included.
constexpr std::array<std::int8_t, 256> makeTable() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t)
        v = -1;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}

constexpr std::array<std::int8_t, 256> kTable = makeTable();

template <class Out> Result<Out> decodeInto(std::string_view text) {
    const std::size_t len = text.size();

    // The padding run is the trailing "=" characters; every other byte must be
    // in the alphabet.
    std::size_t dataLen = len;
    while (dataLen > 0 && text[dataLen - 1] == '=')
        --dataLen;
    for (std::size_t i = 0; i < dataLen; ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (kTable[b] < 0) return fail(fmt::format("Invalid symbol {}, offset {}.", b, i));
    }
    if (len % 4 == 1) return fail(fmt::format("Invalid input length: {}", len));
    if (len % 4 != 0) return fail("Invalid padding");
    const std::size_t pad = len - dataLen;
    // Only a final group of 3 or 2 data symbols takes 1 or 2 "=".
    if (pad > 2 || (pad > 0 && dataLen % 4 != 4 - pad)) return fail("Invalid padding");

    Out out;
    out.reserve(dataLen / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < dataLen; ++i) {
        acc = (acc << 6) | static_cast<std::uint32_t>(kTable[static_cast<unsigned char>(text[i])]);
        bits += 6;
        // Each full byte takes the top of the unconsumed bits: for 'QQ' the values 16 and 16 make
        // 12 bits worth 1040, and 1040 >> 4 is 65.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<typename Out::value_type>((acc >> bits) & 0xFF));
        }
    }
    // The leftover 2 or 4 bits must be zero: 1040 & 15 is 0, so 'QQ==' is valid, while 'QR=='
    // leaves 1 and is rejected.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        auto b = static_cast<unsigned char>(text[dataLen - 1]);
        return fail(fmt::format("Invalid last symbol {}, offset {}.", b, dataLen - 1));
    }
    return out;
}

} // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One leftover byte gives two symbols and '==', two leftover bytes give three symbols and '='.
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string encode(std::string_view bytes) {
    return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> decode(std::string_view text) {
    return decodeInto<std::vector<std::uint8_t>>(text);
}

Result<std::string> decodeToString(std::string_view text) {
    return decodeInto<std::string>(text);
}

} // namespace pensly::base64
