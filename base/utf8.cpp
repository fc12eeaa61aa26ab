/*
 * Converts between UTF-8 bytes and code points. Every decoder walks its input with step, which
 * returns either a well-formed code point with its byte length or the length of one ill-formed
 * piece. decode puts one U+FFFD for each such piece, decodeStrict and isValid stop at the first,
 * and lossy copies the bytes of valid sequences unchanged. append and encode write code points
 * back as one to four bytes.
 */
#include "base/utf8.h"

namespace pensly::utf8 {
namespace {

// Reads one sequence at `i`: the code point and its length, or the length
// of the maximal ill-formed subpart (at least 1) with `valid` false.
struct Step {
    char32_t codePoint;
    std::size_t length;
    bool valid;
};

// Requires i < in.size(). Lead bytes 0x80 to 0xC1 and 0xF5 and above start no sequence and count
// as one ill-formed byte.
Step step(std::string_view in, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t needed = 0;
    char32_t cp = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        needed = 1;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        needed = 2;
        cp = b0 & 0x0Fu;
        // These narrower second-byte ranges reject overlong forms after 0xE0 and 0xF0, surrogates
        // after 0xED and values above U+10FFFF after 0xF4.
        if (b0 == 0xE0) lower = 0xA0;
        if (b0 == 0xED) upper = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        needed = 3;
        cp = b0 & 0x07u;
        if (b0 == 0xF0) lower = 0x90;
        if (b0 == 0xF4) upper = 0x8F;
    } else {
        return {kReplacement, 1, false};
    }
    // Continuation bytes are taken one by one; the first one out of range
    // ends the ill-formed part (and is not part of it).
    for (std::size_t k = 1; k <= needed; ++k) {
        // Running out counts the lead and the k - 1 continuations read: E2 82 at the end of the
        // input gives length 2 and one U+FFFD.
        if (i + k >= in.size()) return {kReplacement, k, false};
        const auto b = static_cast<unsigned char>(in[i + k]);
        if (b < lower || b > upper) return {kReplacement, k, false};
        // Only the second byte has a narrowed range; later ones are all 0x80 to 0xBF.
        lower = 0x80;
        upper = 0xBF;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    return {cp, needed + 1, true};
}

} // namespace

std::u32string decode(std::string_view bytes) {
    std::u32string out;
    // There are never more code points than bytes, so one reservation suffices.
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        Step s = step(bytes, i);
        out.push_back(s.codePoint);
        i += s.length;
    }
    return out;
}

std::optional<std::u32string> decodeStrict(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        Step s = step(bytes, i);
        if (!s.valid) return std::nullopt;
        out.push_back(s.codePoint);
        i += s.length;
    }
    return out;
}

bool isValid(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        Step s = step(bytes, i);
        if (!s.valid) return false;
        i += s.length;
    }
    return true;
}

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        Step s = step(bytes, i);
        if (s.valid)
            out.append(bytes.substr(i, s.length));
        else
            append(out, kReplacement);
        i += s.length;
    }
    return out;
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // For example, U+00E9 gives 0xC0 | 0x03 and 0x80 | 0x29, that is C3 A9.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode(std::u32string_view codePoints) {
    std::string out;
    out.reserve(codePoints.size());
    for (char32_t c : codePoints)
        append(out, c);
    return out;
}

} // namespace pensly::utf8
