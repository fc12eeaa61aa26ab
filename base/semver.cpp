/*
 * Parses SemVer text with a cursor Reader whose errors name the part being read, writes it back,
 * and orders versions. compare checks major, minor and patch as integers, then pre-release
 * identifiers by SemVer precedence in comparePre, then build identifiers in compareBuild only as a
 * last tie-break. Identifier numbers are compared as digit text, so they have no size limit, while
 * the three core numbers must fit in 64 bits.
 */
#include "base/semver.h"

#include "base/ascii.h"

#include <fmt/format.h>

#include <algorithm>

namespace pensly {

namespace {

using ascii::isDigit;

bool isIdentifierChar(char c) {
    return ascii::isAlnum(c) || c == '-';
}

bool allDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return isDigit(c); });
}

// Printable ASCII is shown quoted, anything else as a hex byte, so a newline appears as byte 0x0A
// in messages.
std::string describe(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) return fmt::format("'{}'", c);
    return fmt::format("byte 0x{:02X}", u);
}

// A small cursor-based reader; each error names what was being read.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool atEnd() const { return pos_ >= text_.size(); }
    // peek has no bounds check; every caller tests atEnd first.
    char peek() const { return text_[pos_]; }
    void advance() { ++pos_; }

    Result<std::uint64_t> number(const char* what) {
        if (atEnd()) return fail(fmt::format("unexpected end of input while parsing {}", what));
        if (!isDigit(peek()))
            return fail(
                fmt::format("unexpected character {} while parsing {}", describe(peek()), what));
        std::size_t start = pos_;
        std::uint64_t value = 0;
        bool overflow = false;
        while (!atEnd() && isDigit(peek())) {
            auto digit = static_cast<std::uint64_t>(peek() - '0');
            // Overflow is only noted and digits are still consumed, so a leading zero is reported
            // ahead of overflow; 18446744073709551615 fits and 18446744073709551616 sets the flag.
            if (value > (UINT64_MAX - digit) / 10) overflow = true;
            value = value * 10 + digit;
            advance();
        }
        // A lone 0 is accepted, 01 is refused.
        if (pos_ - start > 1 && text_[start] == '0')
            return fail(fmt::format("invalid leading zero in {}", what));
        if (overflow) return fail(fmt::format("value of {} exceeds the 64-bit limit", what));
        return value;
    }

    // Dot-separated identifiers up to '+' or the end.
    Result<std::vector<std::string>> identifiers(const char* what, bool numericNoLeadingZero) {
        std::vector<std::string> out;
        for (;;) {
            std::size_t start = pos_;
            // Reading stops at the first character outside letters, digits and hyphen; only a dot
            // continues the list, anything else is left to Version::parse, so "1.0.0-rc.1_x" fails
            // there "after pre-release identifier".
            while (!atEnd() && isIdentifierChar(peek()))
                advance();
            std::string_view id = text_.substr(start, pos_ - start);
            // An empty segment before a dot, a plus or the end is reported as empty, as in
            // 1.0.0-rc..1; any other character is named.
            if (id.empty()) {
                if (atEnd() || peek() == '.' || peek() == '+')
                    return fail(fmt::format("empty identifier segment in {}", what));
                return fail(fmt::format("unexpected character {} in {}", describe(peek()), what));
            }
            // Only pre-release identifiers refuse leading zeros, and only when all digits: 01
            // fails, 0a passes; build metadata keeps 001 as written.
            if (numericNoLeadingZero && id.size() > 1 && id[0] == '0' && allDigits(id))
                return fail(fmt::format("invalid leading zero in {} identifier", what));
            out.emplace_back(id);
            if (!atEnd() && peek() == '.') {
                advance();
                continue;
            }
            return out;
        }
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

int compareNumericText(std::string_view a, std::string_view b) {
    // Both all digits; compare by value without converting (no size limit).
    auto strip = [](std::string_view s) {
        std::size_t i = 0;
        while (i < s.size() && s[i] == '0')
            ++i;
        return s.substr(i);
    };
    // Leading zeros are stripped, then the longer text is the larger number: 10 beats 9, and 007
    // equals 7.
    std::string_view sa = strip(a), sb = strip(b);
    if (sa.size() != sb.size()) return sa.size() < sb.size() ? -1 : 1;
    if (int c = sa.compare(sb); c != 0) return c < 0 ? -1 : 1;
    return 0;
}

int compareAscii(std::string_view a, std::string_view b) {
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int comparePre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.empty() || b.empty()) {
        if (a.empty() && b.empty()) return 0;
        return a.empty() ? 1 : -1; // a release ranks above its pre-releases
    }
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // An all-digit identifier ranks below any other, and two non-numeric ones compare byte by
        // byte.
        bool na = allDigits(a[i]), nb = allDigits(b[i]);
        int c;
        if (na && nb)
            c = compareNumericText(a[i], b[i]);
        else if (na != nb)
            c = na ? -1 : 1;
        else
            c = compareAscii(a[i], b[i]);
        if (c != 0) return c;
    }
    // With all shared identifiers equal, the longer list ranks higher: alpha is below alpha.1.
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

int compareBuild(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        bool na = allDigits(a[i]), nb = allDigits(b[i]);
        int c;
        if (na && nb) {
            c = compareNumericText(a[i], b[i]);
            // Same value: fewer leading zeros (the shorter text) ranks lower.
            if (c == 0 && a[i].size() != b[i].size()) c = a[i].size() < b[i].size() ? -1 : 1;
        } else if (na != nb) {
            c = na ? -1 : 1;
        } else {
            c = compareAscii(a[i], b[i]);
        }
        if (c != 0) return c;
    }
    // An absent build list has size zero, so it ranks below any build metadata.
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '.';
        out += parts[i];
    }
    return out;
}

} // namespace

Result<Version> Version::parse(std::string_view text) {
    if (text.empty()) return fail("empty string, expected a semver version");
    Reader r(text);
    Version v;

    PENSLY_TRY_ASSIGN(auto major, r.number("major version number"));
    v.major = major;
    // End of input and a wrong character get separate messages: "1" reports the end, "1-2" reports
    // the character '-'.
    if (r.atEnd() || r.peek() != '.')
        return fail(r.atEnd() ? "unexpected end of input after major version number"
                              : fmt::format("unexpected character {} after major version number",
                                            describe(r.peek())));
    r.advance();

    PENSLY_TRY_ASSIGN(auto minor, r.number("minor version number"));
    v.minor = minor;
    if (r.atEnd() || r.peek() != '.')
        return fail(r.atEnd() ? "unexpected end of input after minor version number"
                              : fmt::format("unexpected character {} after minor version number",
                                            describe(r.peek())));
    r.advance();

    PENSLY_TRY_ASSIGN(auto patch, r.number("patch version number"));
    v.patch = patch;

    if (!r.atEnd() && r.peek() == '-') {
        r.advance();
        PENSLY_TRY_ASSIGN(auto pre, r.identifiers("pre-release", true));
        v.pre = std::move(pre);
    }
    if (!r.atEnd() && r.peek() == '+') {
        r.advance();
        PENSLY_TRY_ASSIGN(auto build, r.identifiers("build metadata", false));
        v.build = std::move(build);
    }
    if (!r.atEnd()) {
        // The message names the last part that was read, so "1.2.3 x" reports ' ' after the patch
        // version number.
        const char* after = !v.build.empty() ? "build metadata"
                            : !v.pre.empty() ? "pre-release identifier"
                                             : "patch version number";
        return fail(fmt::format("unexpected character {} after {}", describe(r.peek()), after));
    }
    return v;
}

std::string Version::text() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre.empty()) out += "-" + join(pre);
    if (!build.empty()) out += "+" + join(build);
    return out;
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major <=> b.major;
    if (a.minor != b.minor) return a.minor <=> b.minor;
    if (a.patch != b.patch) return a.patch <=> b.patch;
    int c = comparePre(a.pre, b.pre);
    if (c == 0) c = compareBuild(a.build, b.build);
    // Comparing the -1/0/1 result with zero turns it into a strong_ordering.
    return c <=> 0;
}

bool differs(const Version& a, const Version& b) {
    return a.major != b.major || a.minor != b.minor || a.patch != b.patch || a.pre != b.pre ||
           a.build != b.build;
}

} // namespace pensly
