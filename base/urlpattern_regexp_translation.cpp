// Translation of ECMAScript regular expressions ('v' flag, no 'm' or 's') to
// PCRE2 syntax. URL patterns hand their component expressions to an
// ECMAScript engine; PCRE2 differs from it in many small ways (what '.', '$',
// '\d', '\w', '\s' and '\b' mean, identity escapes, '[]', set operations in
// classes, named groups), so the expression is parsed here with the
// ECMAScript grammar and written out again with explicit meanings. Character
// classes are computed as code-point sets with ICU and written as ranges.
// Anything PCRE2 cannot express the same way is refused, so a pattern never
// compiles to something that matches differently.
#include "base/urlpattern.h"

#include "base/ascii.h"
#include "base/utf8.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

namespace pensly::urlpattern::detail {
namespace {

// peek returns this past the end of the source. It lies above every code point, so it never equals
// a real character.
constexpr char32_t kEnd = 0xFFFFFFFF;

bool isSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}
using ascii::hexValue;
using ascii::isDigit;
using ascii::isHexDigit;
// The < 0x80 test keeps non-ASCII code points from being looked up in the list at all.
bool isSyntaxCharacter(char32_t c) {
    return c < 0x80 && std::u32string_view(U"^$\\.*+?()[]{}|").find(c) != std::u32string_view::npos;
}
// ECMAScript identifiers add '$' and '_' to ID_Start, and ZWNJ and ZWJ to ID_Continue.
bool isIdStart(char32_t c) {
    return c == '$' || c == '_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
}
bool isIdContinue(char32_t c) {
    return c == '$' || c == 0x200C || c == 0x200D ||
           u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

// A class operand: a set of code points and, from \q{...}, strings.
struct ClassSet {
    // The single code points of the operand.
    icu::UnicodeSet chars;
    // The empty string from \q{} is kept here, because its length is 0.
    std::set<std::u32string> strings; // only strings of length != 1

    // A one-code-point string such as \q{a} is stored as a character, so it can be complemented,
    // folded and written in a range like any other.
    void addString(std::u32string s) {
        if (s.size() == 1)
            chars.add(static_cast<UChar32>(s[0]));
        else
            strings.insert(std::move(s));
    }
};

// Code points that simple case folding changes.
const icu::UnicodeSet& caseFoldingChanges() {
    // Every code point is tested once, on first use, and the function-local static keeps the
    // result for all later calls.
    static const icu::UnicodeSet set = [] {
        icu::UnicodeSet s;
        for (UChar32 c = 0; c <= 0x10FFFF; ++c)
            if (u_foldCase(c, U_FOLD_CASE_DEFAULT) != c) s.add(c);
        return s;
    }();
    return set;
}

// ECMAScript \d, \w and \s use these fixed sets whatever Unicode property data says.
icu::UnicodeSet digitSet() {
    return icu::UnicodeSet(0x30, 0x39);
}
icu::UnicodeSet wordSet() {
    icu::UnicodeSet s(0x30, 0x39);
    s.add(0x41, 0x5A).add(0x61, 0x7A).add(0x5F);
    return s;
}
icu::UnicodeSet spaceSet() {
    // ECMAScript WhiteSpace and LineTerminator.
    icu::UnicodeSet s;
    for (UChar32 c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F,
                      0x205F, 0x3000, 0xFEFF})
        s.add(c);
    // U+2000..U+200A are the Zs spaces that sit between the single code points listed above.
    s.add(0x2000, 0x200A);
    return s;
}

// Binary properties that ECMAScript accepts in \p{...}.
constexpr std::string_view kBinaryProperties[] = {
    "ASCII_Hex_Digit",
    "AHex",
    "Alphabetic",
    "Alpha",
    "Bidi_Control",
    "Bidi_C",
    "Bidi_Mirrored",
    "Bidi_M",
    "Case_Ignorable",
    "CI",
    "Cased",
    "Changes_When_Casefolded",
    "CWCF",
    "Changes_When_Casemapped",
    "CWCM",
    "Changes_When_Lowercased",
    "CWL",
    "Changes_When_NFKC_Casefolded",
    "CWKCF",
    "Changes_When_Titlecased",
    "CWT",
    "Changes_When_Uppercased",
    "CWU",
    "Dash",
    "Default_Ignorable_Code_Point",
    "DI",
    "Deprecated",
    "Dep",
    "Diacritic",
    "Dia",
    "Emoji",
    "Emoji_Component",
    "EComp",
    "Emoji_Modifier",
    "EMod",
    "Emoji_Modifier_Base",
    "EBase",
    "Emoji_Presentation",
    "EPres",
    "Extended_Pictographic",
    "ExtPict",
    "Extender",
    "Ext",
    "Grapheme_Base",
    "Gr_Base",
    "Grapheme_Extend",
    "Gr_Ext",
    "Hex_Digit",
    "Hex",
    "IDS_Binary_Operator",
    "IDSB",
    "IDS_Trinary_Operator",
    "IDST",
    "ID_Continue",
    "IDC",
    "ID_Start",
    "IDS",
    "Ideographic",
    "Ideo",
    "Join_Control",
    "Join_C",
    "Logical_Order_Exception",
    "LOE",
    "Lowercase",
    "Lower",
    "Math",
    "Noncharacter_Code_Point",
    "NChar",
    "Pattern_Syntax",
    "Pat_Syn",
    "Pattern_White_Space",
    "Pat_WS",
    "Quotation_Mark",
    "QMark",
    "Radical",
    "Regional_Indicator",
    "RI",
    "Sentence_Terminal",
    "STerm",
    "Soft_Dotted",
    "SD",
    "Terminal_Punctuation",
    "Term",
    "Unified_Ideograph",
    "UIdeo",
    "Uppercase",
    "Upper",
    "Variation_Selector",
    "VS",
    "White_Space",
    "space",
    "XID_Continue",
    "XIDC",
    "XID_Start",
    "XIDS",
};

// A recursive-descent parser over the decoded source. It writes PCRE2 text into out_ as it reads
// and records the first error. Each parse step checks failed() after a nested call and unwinds,
// and once an error is set later output is ignored. run must be called once: prescan has to fill
// the group totals and names before parsing starts, because backreferences are checked against
// them.
class Translator {
public:
    Translator(std::u32string src, bool ignoreCase)
        : src_(std::move(src)), ignoreCase_(ignoreCase) {}

    // Parsing stops at a ')' that has no open group, which leaves pos_ short of the end; that case
    // is reported as an unmatched parenthesis.
    Result<TranslatedRegExp> run() {
        prescan();
        if (!error_.empty()) return fail(error_);
        parseDisjunction();
        if (error_.empty() && pos_ < src_.size()) setError("unmatched ')'");
        if (!error_.empty()) return fail(error_);
        return TranslatedRegExp{std::move(out_), std::move(unnamed_), wrappers_};
    }

private:
    std::u32string src_;
    // With ignoreCase and the 'v' flag, class operands are case-folded and
    // complements are taken among code points that folding leaves alone;
    // PCRE2's caseless matching of such a set then agrees with ECMAScript.
    bool ignoreCase_;
    // Index into src_ of the next code point to read.
    std::size_t pos_ = 0;
    // Only ASCII is ever written: every literal other than a letter or digit is written as
    // \x{...}.
    std::string out_;
    std::string error_;
    // Capture groups opened so far, numbered as ECMAScript does, by the position of their '('.
    std::uint32_t groupCount_ = 0;
    // Set by prescan: all capture groups in the pattern, used to accept forward backreferences.
    std::uint32_t totalGroups_ = 0;
    // Group name to ECMAScript group number, filled by prescan.
    std::map<std::u32string, std::uint32_t> names_;
    // PCRE2 names ("gN") of the groups without an ECMAScript name, in order.
    std::vector<std::string> unnamed_;
    // Count of wrapper groups emitted, which is also the index and callout number of the next one.
    std::uint32_t wrappers_ = 0;
    int depth_ = 0; // nesting of groups and classes, bounded to protect the stack
    static constexpr int kMaxDepth = 200;

    // Returns kEnd instead of reading past the end, so look-ahead needs no bounds check.
    char32_t peek(std::size_t ahead = 0) const {
        return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : kEnd;
    }
    bool eof() const { return pos_ >= src_.size(); }
    // Only the first message is kept, because later failures are usually side effects of it.
    void setError(std::string message) {
        if (error_.empty()) error_ = "invalid regular expression: " + std::move(message);
    }
    bool failed() const { return !error_.empty(); }

    // Counts capture groups and records group names, so that backreferences
    // (which may point forward) can be checked and numbered.
    void prescan() {
        // Classes can nest under the 'v' flag, so '[' and ']' are counted, and a '(' inside a
        // class is not a group.
        int classDepth = 0;
        for (std::size_t i = 0; i < src_.size(); ++i) {
            char32_t c = src_[i];
            if (c == '\\') {
                // Skipping the escaped character keeps \( and \[ from counting.
                ++i;
                continue;
            }
            if (c == '[') {
                ++classDepth;
                continue;
            }
            if (c == ']' && classDepth > 0) {
                --classDepth;
                continue;
            }
            if (classDepth > 0 || c != '(') continue;
            // Among the forms that start with "(?", only "(?<name>" captures: "(?:", lookaheads
            // and the lookbehinds "(?<=" and "(?<!" are not counted.
            if (i + 1 < src_.size() && src_[i + 1] == '?') {
                if (i + 2 < src_.size() && src_[i + 2] == '<' && i + 3 < src_.size() &&
                    src_[i + 3] != '=' && src_[i + 3] != '!') {
                    // The count is incremented first, so the name gets this group's number: in
                    // "(a)(?<x>b)" x is group 2.
                    ++totalGroups_;
                    std::size_t end = src_.find('>', i + 3);
                    if (end == std::u32string::npos) {
                        setError("unterminated group name");
                        return;
                    }
                    // The name is taken as raw text up to '>'; parseGroup checks whether it is a
                    // valid identifier.
                    std::u32string name = src_.substr(i + 3, end - (i + 3));
                    // A repeated name is refused even when the two groups are in different
                    // alternatives.
                    if (!names_.emplace(name, totalGroups_).second) {
                        setError("duplicate group name");
                        return;
                    }
                }
            } else {
                ++totalGroups_;
            }
        }
    }

    // --- output helpers -------------------------------------------------

    static void emitCodePointIn(std::string& out, char32_t cp) {
        // Writing everything except ASCII letters and digits as \x{hex} means no code point can
        // act as PCRE2 syntax, inside or outside a class. For example '.' becomes \x{2e} and
        // U+00E9 becomes \x{e9}.
        if (cp < 0x80 && (ascii::isAlpha(cp) || isDigit(cp)))
            out.push_back(static_cast<char>(cp));
        else
            out += fmt::format("\\x{{{:x}}}", static_cast<std::uint32_t>(cp));
    }

    // (?!) is an empty negative lookahead, which never matches.
    void emitLiteral(char32_t cp) {
        // A lone surrogate cannot occur in a well-formed string.
        if (isSurrogate(cp))
            out_ += "(?!)";
        else
            emitCodePointIn(out_, cp);
    }

    // Writes the ranges without brackets so callers can put them in a class or a negated class.
    // Surrogates are cut out so that no surrogate code point reaches the PCRE2 pattern: the range
    // D000..E0FF is written as D000-D7FF and E000-E0FF.
    static std::string rangesOf(const icu::UnicodeSet& set) {
        std::string out;
        auto emitRange = [&](char32_t a, char32_t b) {
            if (a > b) return;
            emitCodePointIn(out, a);
            if (b != a) {
                out.push_back('-');
                emitCodePointIn(out, b);
            }
        };
        // ICU returns the ranges in ascending order, so the output is sorted as well.
        for (int32_t i = 0; i < set.getRangeCount(); ++i) {
            auto a = static_cast<char32_t>(set.getRangeStart(i));
            auto b = static_cast<char32_t>(set.getRangeEnd(i));
            if (b < 0xD800 || a > 0xDFFF) {
                emitRange(a, b);
            } else {
                if (a < 0xD800) emitRange(a, 0xD7FF);
                if (b > 0xDFFF) emitRange(0xE000, b);
            }
        }
        return out;
    }

    void emitClass(const ClassSet& set, bool negated) {
        std::string ranges = rangesOf(set.chars);
        if (negated) {
            // "[^]" would not mean "any code point" in PCRE2, so the complement of an empty set is
            // written out as every code point except surrogates.
            if (ranges.empty())
                out_ += "[\\x{0}-\\x{d7ff}\\x{e000}-\\x{10ffff}]";
            else
                out_ += "[^" + ranges + "]";
            return;
        }
        if (set.strings.empty()) {
            // An empty class matches nothing, as ECMAScript's [] does.
            out_ += ranges.empty() ? "(?!)" : "[" + ranges + "]";
            return;
        }
        // Longer strings are tried first, then single code points, and the
        // empty string last.
        std::vector<std::u32string> strings(set.strings.begin(), set.strings.end());
        // PCRE2 tries alternatives left to right, so the longest strings go first. stable_sort
        // keeps the std::set order among strings of equal length, so \q{ab|abc} becomes
        // (?:abc|ab).
        std::stable_sort(strings.begin(), strings.end(),
                         [](const auto& a, const auto& b) { return a.size() > b.size(); });
        out_ += "(?:";
        bool first = true;
        bool hasEmpty = false;
        for (const auto& s : strings) {
            if (s.empty()) {
                hasEmpty = true;
                continue;
            }
            if (!first) out_ += "|";
            first = false;
            for (char32_t c : s)
                emitLiteral(c);
        }
        // All single code points go into one class after the strings, for example (?:abc|[x-z]).
        if (!ranges.empty()) {
            if (!first) out_ += "|";
            first = false;
            out_ += "[" + ranges + "]";
        }
        // A trailing '|' adds an empty last alternative, so {"", "ab"} becomes (?:ab|). With only
        // the empty string and no code points the result is "(?:)", which always matches the empty
        // string.
        if (hasEmpty) {
            if (!first) out_ += "|";
        }
        out_ += ")";
    }

    // --- pattern structure ----------------------------------------------

    void parseDisjunction() {
        // Every disjunction counts toward the depth, the top level included; going past the limit
        // stops the parse before the stack can grow further.
        if (++depth_ > kMaxDepth) return setError("groups nested too deeply");
        parseAlternative();
        // Each '|' is copied through, and the next alternative is parsed in the same group.
        while (!failed() && peek() == '|') {
            ++pos_;
            out_ += "|";
            parseAlternative();
        }
        --depth_;
    }

    // Stops at '|' or ')' without consuming it, so the enclosing disjunction or group can handle
    // it.
    void parseAlternative() {
        while (!failed() && !eof() && peek() != '|' && peek() != ')')
            parseTerm();
    }

    void parseTerm() {
        char32_t c = peek();
        if (c == '^') {
            ++pos_;
            // Without the 'm' flag both engines read '^' as the start of the subject.
            out_ += "^";
            return;
        }
        if (c == '$') {
            ++pos_;
            // \z matches only at the very end of the subject, which is what ECMAScript's '$' means
            // without the 'm' flag.
            out_ += "\\z";
            return;
        }
        // The boundaries are written out with an explicit ASCII word class instead of PCRE2's \b.
        if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
            pos_ += 2;
            // ECMAScript word characters are ASCII; with ignoreCase PCRE2's
            // caseless class adds the same two extra code points ECMAScript
            // adds (U+017F, U+212A).
            const char* w = "[A-Za-z0-9_]";
            // pos_ - 1 is the letter after the backslash. \b becomes the case where exactly one
            // side of the position is a word character, and \B the case where both sides or
            // neither are.
            if (c == '\\' && src_[pos_ - 1] == 'b')
                out_ += fmt::format("(?:(?<={0})(?!{0})|(?<!{0})(?={0}))", w);
            else
                out_ += fmt::format("(?:(?<={0})(?={0})|(?<!{0})(?!{0}))", w);
            return;
        }
        // The lookarounds (?=, (?!, (?<= and (?<! are copied as they are, and their bodies are
        // translated like any other disjunction.
        if (c == '(' && peek(1) == '?') {
            std::string open;
            if (peek(2) == '=' || peek(2) == '!') {
                open = fmt::format("(?{}", static_cast<char>(peek(2)));
                pos_ += 3;
            } else if (peek(2) == '<' && (peek(3) == '=' || peek(3) == '!')) {
                open = fmt::format("(?<{}", static_cast<char>(peek(3)));
                pos_ += 4;
            }
            // No quantifier is parsed after a lookaround, so in "(?=a)*" the '*' reaches parseAtom
            // on the next term and is refused with "nothing to repeat".
            if (!open.empty()) {
                // Lookarounds are not quantifiable with the 'u' or 'v' flag.
                out_ += open;
                parseDisjunction();
                if (failed()) return;
                if (peek() != ')') return setError("unterminated group");
                ++pos_;
                out_ += ")";
                return;
            }
        }
        // The positions are recorded so the atom's text can be cut out again and wrapped once its
        // quantifier is known.
        const std::size_t atomStart = out_.size();
        const std::uint32_t groupsBefore = groupCount_;
        parseAtom();
        if (failed()) return;
        const std::size_t quantifierStart = out_.size();
        bool minZero = false;
        parseQuantifier(minZero);
        // Wrapping is needed only when the quantifier allows zero iterations and the atom opened a
        // capture group. (a)* is wrapped, while a* and (a)+ are left as they are.
        if (failed() || !minZero || groupCount_ == groupsBefore) return;
        // ECMAScript rejects an iteration that matches the empty string once
        // the minimum count is reached, so groups inside keep the values of
        // the previous iteration (or stay undefined); PCRE2 accepts such an
        // iteration. Each iteration is therefore wrapped in a group that a
        // callout checks for emptiness.
        if (wrappers_ > 255) return setError("too many quantified groups");
        // Example: "(a)*" has atom "(?<g1>a)" and quantifier "*", which become
        // "(?:(?<w0>(?<g1>a))(?C0))*". The callout then runs after each iteration and checks group
        // w0.
        std::string atom = out_.substr(atomStart, quantifierStart - atomStart);
        std::string quantifier = out_.substr(quantifierStart);
        out_.resize(atomStart);
        out_ += fmt::format("(?:(?<w{0}>{1})(?C{0})){2}", wrappers_, atom, quantifier);
        ++wrappers_;
    }

    // Copies the quantifier, including a lazy '?', and reports in minZero whether zero iterations
    // are allowed. When no quantifier is present, nothing is written and minZero keeps its value.
    void parseQuantifier(bool& minZero) {
        char32_t c = peek();
        if (c == '*' || c == '+' || c == '?') {
            ++pos_;
            minZero = c != '+';
            out_.push_back(static_cast<char>(c));
        } else if (c == '{') {
            ++pos_;
            auto number = [&](std::uint64_t& value) {
                if (!isDigit(peek())) return false;
                value = 0;
                while (isDigit(peek())) {
                    // The value is clamped at 2^31 so a long run of digits cannot overflow.
                    // {99999999999} then fails the 65535 test below.
                    value = std::min<std::uint64_t>(value * 10 + (peek() - '0'), 1u << 31);
                    ++pos_;
                }
                return true;
            };
            std::uint64_t lo = 0;
            std::uint64_t hi = 0;
            bool hasHi = false;
            bool open = false;
            // Without Annex B, a '{' not followed by a count is an error and not a literal brace.
            if (!number(lo)) return setError("incomplete quantifier");
            if (peek() == ',') {
                ++pos_;
                // "{n,}" has no upper bound, while "{n,m}" has one.
                if (isDigit(peek())) {
                    number(hi);
                    hasHi = true;
                } else {
                    open = true;
                }
            } else {
                hi = lo;
                hasHi = true;
            }
            if (peek() != '}') return setError("incomplete quantifier");
            ++pos_;
            // For example {3,2} is refused.
            if (hasHi && hi < lo) return setError("numbers out of order in quantifier");
            // 65535 is the largest count PCRE2 accepts in a quantifier.
            if (lo > 65535 || (hasHi && hi > 65535)) return setError("quantifier too large");
            minZero = lo == 0;
            // The quantifier is written again in a normal form: {2,2} becomes {2}.
            if (open)
                out_ += fmt::format("{{{},}}", lo);
            else if (hi == lo)
                out_ += fmt::format("{{{}}}", lo);
            else
                out_ += fmt::format("{{{},{}}}", lo, hi);
        } else {
            return;
        }
        if (peek() == '?') {
            ++pos_;
            out_ += "?";
        }
    }

    void parseAtom() {
        char32_t c = peek();
        switch (c) {
        case '.':
            ++pos_;
            // ECMAScript '.' without the 's' flag matches any code point except the four line
            // terminators.
            out_ += "[^\\x{a}\\x{d}\\x{2028}\\x{2029}]";
            return;
        case '(':
            return parseGroup();
        case '[': {
            ++pos_;
            bool negated = false;
            if (peek() == '^') {
                negated = true;
                ++pos_;
            }
            ClassSet set = parseClassContents();
            if (failed()) return;
            if (peek() != ']') return setError("unterminated character class");
            ++pos_;
            // A negated class can hold only code points, because strings have no complement.
            if (negated && !set.strings.empty())
                return setError("negated character class may contain strings");
            emitClass(set, negated);
            return;
        }
        case '\\':
            ++pos_;
            return parseAtomEscape();
        // A quantifier with no atom before it, such as a leading '*', ends up here.
        case '*':
        case '+':
        case '?':
        case '{':
            return setError("nothing to repeat");
        case ')':
        case ']':
        case '}':
        case '|':
            return setError("lone syntax character");
        // Any other code point stands for itself and is escaped by emitLiteral.
        default:
            ++pos_;
            emitLiteral(c);
            return;
        }
    }

    void parseGroup() {
        ++pos_; // '('
        // Lookarounds never get this far because parseTerm takes them first, so only "(?:" and
        // "(?<name>" remain, and any other "(?" form is an error.
        if (peek() == '?') {
            if (peek(1) == ':') {
                pos_ += 2;
                out_ += "(?:";
            } else if (peek(1) == '<') {
                pos_ += 2;
                std::u32string name;
                // A backslash is not ID_Continue, so escapes inside a group name are refused.
                if (!isIdStart(peek())) return setError("invalid capture group name");
                while (!eof() && peek() != '>') {
                    if (!isIdContinue(peek())) return setError("invalid capture group name");
                    name.push_back(peek());
                    ++pos_;
                }
                if (peek() != '>') return setError("invalid capture group name");
                ++pos_;
                // Groups are opened in the same left-to-right order prescan counted them, so this
                // number matches the one names_ holds for the name.
                ++groupCount_;
                // ECMAScript group names need not be valid PCRE2 names, so
                // every group is renamed after its ECMAScript number.
                out_ += fmt::format("(?<g{}>", groupCount_);
            } else {
                return setError("invalid group");
            }
        } else {
            ++groupCount_;
            // Named groups are left out of this list; their gN name is found through the
            // ECMAScript number.
            unnamed_.push_back(fmt::format("g{}", groupCount_));
            out_ += fmt::format("(?<g{}>", groupCount_);
        }
        // The group body is a full disjunction, so nested groups recurse here under the depth
        // bound.
        parseDisjunction();
        if (failed()) return;
        if (peek() != ')') return setError("unterminated group");
        ++pos_;
        out_ += ")";
    }

    void parseAtomEscape() {
        char32_t c = peek();
        // A backslash at the very end has nothing to escape.
        if (c == kEnd) return setError("\\ at end of pattern");
        if (c == 'd' || c == 'D' || c == 's' || c == 'S' || c == 'w' || c == 'W' || c == 'p' ||
            c == 'P') {
            ClassSet set;
            if (!parseClassEscape(set)) return;
            // parseClassEscape has already applied any negation, as with \D, so the set is always
            // written as a positive class.
            return emitClass(set, false);
        }
        // All the digits are read as one number and checked against the total from prescan, so a
        // forward reference such as \2(a)(b) is accepted. \0 never gets here; parseCharacterEscape
        // handles it.
        if (c >= '1' && c <= '9') {
            std::uint64_t n = 0;
            while (isDigit(peek())) {
                n = std::min<std::uint64_t>(n * 10 + (peek() - '0'), 1u << 31);
                ++pos_;
            }
            if (n > totalGroups_) return setError("invalid escape");
            // The wrapper groups are captures too, so PCRE2's group numbers drift from
            // ECMAScript's. References therefore use the gN name rather than a number.
            out_ += fmt::format("\\k<g{}>", n);
            return;
        }
        if (c == 'k') {
            ++pos_;
            if (peek() != '<') return setError("invalid named reference");
            ++pos_;
            std::u32string name;
            // Any characters up to '>' form the name; it only has to match a name recorded by
            // prescan.
            while (!eof() && peek() != '>') {
                name.push_back(peek());
                ++pos_;
            }
            if (peek() != '>') return setError("invalid named reference");
            ++pos_;
            auto it = names_.find(name);
            if (it == names_.end()) return setError("invalid named capture referenced");
            out_ += fmt::format("\\k<g{}>", it->second);
            return;
        }
        char32_t cp = 0;
        if (!parseCharacterEscape(cp, false)) return;
        emitLiteral(cp);
    }

    // CharacterEscape (after the backslash). Inside a class, 'b' and the
    // class set reserved punctuators are accepted too.
    bool parseCharacterEscape(char32_t& cp, bool inClass) {
        // The escape letter is consumed before the switch, so every break path reaches the error
        // with pos_ past it.
        char32_t c = peek();
        ++pos_;
        switch (c) {
        case 'f':
            cp = 0x0C;
            return true;
        case 'n':
            cp = 0x0A;
            return true;
        case 'r':
            cp = 0x0D;
            return true;
        case 't':
            cp = 0x09;
            return true;
        case 'v':
            cp = 0x0B;
            return true;
        case 'c':
            if (!ascii::isAlpha(peek())) break;
            // The letter modulo 32 gives the control code: 'J' (0x4A) and 'j' (0x6A) both give
            // 0x0A.
            cp = peek() % 32;
            ++pos_;
            return true;
        case '0':
            // \0 followed by a digit, such as \01, is an octal form the 'u' and 'v' grammars
            // refuse.
            if (isDigit(peek())) break;
            cp = 0;
            return true;
        case 'x':
            // Exactly two hex digits are required: \x41 gives 0x41, and \x4 is an error.
            if (!isHexDigit(peek()) || !isHexDigit(peek(1))) break;
            cp = static_cast<char32_t>(hexValue(peek()) * 16 + hexValue(peek(1)));
            pos_ += 2;
            return true;
        case 'u':
            return parseUnicodeEscape(cp);
        default:
            // Only syntax characters and '/' may be identity-escaped. Any other escaped letter or
            // symbol is an error, as the 'u' and 'v' grammars require.
            if (isSyntaxCharacter(c) || c == '/') {
                cp = c;
                return true;
            }
            // Inside a class, \b is backspace, and the class set reserved punctuators may be
            // escaped.
            if (inClass) {
                if (c == 'b') {
                    cp = 0x08;
                    return true;
                }
                if (c < 0x80 &&
                    std::u32string_view(U"&-!#%,:;<=>@`~").find(c) != std::u32string_view::npos) {
                    cp = c;
                    return true;
                }
            }
            break;
        }
        setError("invalid escape");
        return false;
    }

    bool parseUnicodeEscape(char32_t& cp) {
        // All four digits are checked before any is consumed, so on failure pos_ is left as it
        // was.
        auto fourHex = [&](char32_t& v) {
            for (int i = 0; i < 4; ++i)
                if (!isHexDigit(peek(static_cast<std::size_t>(i)))) return false;
            v = 0;
            for (int i = 0; i < 4; ++i)
                v = v * 16 + static_cast<char32_t>(hexValue(src_[pos_++]));
            return true;
        };
        if (peek() == '{') {
            ++pos_;
            char32_t v = 0;
            bool any = false;
            while (isHexDigit(peek())) {
                v = v * 16 + static_cast<char32_t>(hexValue(peek()));
                // The loop leaves before consuming the digit that goes past 0x10FFFF, and the
                // check below then reports the error.
                if (v > 0x10FFFF) break;
                any = true;
                ++pos_;
            }
            if (!any || v > 0x10FFFF || peek() != '}') {
                setError("invalid Unicode escape");
                return false;
            }
            ++pos_;
            cp = v;
            return true;
        }
        char32_t v = 0;
        if (!fourHex(v)) {
            setError("invalid Unicode escape");
            return false;
        }
        if (v >= 0xD800 && v <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
            std::size_t save = pos_;
            pos_ += 2;
            char32_t lo = 0;
            if (fourHex(lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
                return true;
            }
            // When no low surrogate follows, the high one stays alone and emitLiteral later turns
            // it into a never-matching (?!).
            pos_ = save;
        }
        cp = v;
        return true;
    }

    // Each code point that simple folding changes is replaced by its folding, and the rest stay as
    // they are, so {A, b} becomes {a, b}. PCRE2's caseless matching then extends the folded set to
    // every case variant.
    void fold(icu::UnicodeSet& set) const {
        if (!ignoreCase_) return;
        const icu::UnicodeSet& changes = caseFoldingChanges();
        // The changing code points are copied out first, so the set is not modified while its
        // ranges are being walked.
        icu::UnicodeSet changing = set;
        changing.retainAll(changes);
        set.removeAll(changes);
        for (int32_t i = 0; i < changing.getRangeCount(); ++i)
            for (UChar32 c = changing.getRangeStart(i); c <= changing.getRangeEnd(i); ++c)
                set.add(static_cast<UChar32>(u_foldCase(c, U_FOLD_CASE_DEFAULT)));
    }

    // Strings are folded one code point at a time, which keeps their length, and go into a new set
    // because two strings can fold to the same one, as "AB" and "ab" do.
    void fold(ClassSet& set) const {
        if (!ignoreCase_) return;
        fold(set.chars);
        std::set<std::u32string> strings;
        for (std::u32string s : set.strings) {
            for (char32_t& c : s)
                c = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
            strings.insert(std::move(s));
        }
        set.strings = std::move(strings);
    }

    // With ignoreCase, [^a] complements {a} and then drops 'A', because folding changes 'A'. As a
    // result the caseless class matches neither 'a' nor 'A', but matches 'B' through 'b'.
    void complement(icu::UnicodeSet& set) const {
        set.complement();
        if (ignoreCase_) set.removeAll(caseFoldingChanges());
    }

    // \d \D \s \S \w \W \p{..} \P{..}, at peek().
    bool parseClassEscape(ClassSet& set) {
        char32_t c = peek();
        ++pos_;
        bool negate = false;
        switch (c) {
        case 'D':
            negate = true;
            [[fallthrough]];
        case 'd':
            set.chars = digitSet();
            break;
        case 'S':
            negate = true;
            [[fallthrough]];
        case 's':
            set.chars = spaceSet();
            break;
        case 'W':
            negate = true;
            [[fallthrough]];
        case 'w':
            set.chars = wordSet();
            break;
        case 'P':
            negate = true;
            [[fallthrough]];
        case 'p':
            if (!parseProperty(set.chars)) return false;
            break;
        default:
            setError("invalid escape");
            return false;
        }
        // Folding comes before complementing, so \W and \P{...} complement the folded set, as the
        // rule on ignoreCase_ requires.
        fold(set.chars);
        if (negate) complement(set.chars);
        return true;
    }

    bool parseProperty(icu::UnicodeSet& out) {
        if (peek() != '{') {
            setError("invalid property name");
            return false;
        }
        ++pos_;
        std::string name;
        std::string value;
        bool hasValue = false;
        // Names and values may hold only ASCII letters, digits and '_', joined by one '='. A
        // second '=' fails the ok test and is refused.
        while (!eof() && peek() != '}') {
            char32_t c = peek();
            bool ok = ascii::isAlpha(c) || isDigit(c) || c == '_';
            if (c == '=' && !hasValue) {
                hasValue = true;
            } else if (!ok) {
                setError("invalid property name");
                return false;
            } else {
                (hasValue ? value : name).push_back(static_cast<char>(c));
            }
            ++pos_;
        }
        // An unterminated escape, an empty name such as \p{}, or an empty value such as
        // \p{Script=} is an error.
        if (peek() != '}' || name.empty() || (hasValue && value.empty())) {
            setError("invalid property name");
            return false;
        }
        ++pos_;
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeSet set;
        auto us = [](const std::string& s) { return icu::UnicodeString::fromUTF8(s); };
        // The name=value form is accepted only for General_Category, Script and Script_Extensions,
        // in long or short spelling, and ICU resolves the value.
        if (hasValue) {
            static constexpr std::array<std::string_view, 6> kNames{
                "General_Category", "gc", "Script", "sc", "Script_Extensions", "scx"};
            if (std::find(kNames.begin(), kNames.end(), name) == kNames.end()) {
                setError("invalid property name");
                return false;
            }
            set.applyPropertyAlias(us(name), us(value), status);
        } else if (name == "Any") {
            set.add(0, 0x10FFFF);
        } else if (name == "ASCII") {
            set.add(0, 0x7F);
        } else if (name == "Assigned") {
            // Assigned is everything outside the unassigned category Cn.
            set.applyPropertyAlias(us("General_Category"), us("Cn"), status);
            set.complement();
        } else {
            // A lone name is tried first as a General_Category value, as in \p{Lu}. Only if that
            // fails is it looked up in the list of binary properties.
            set.applyPropertyAlias(us("General_Category"), us(name), status);
            if (U_FAILURE(status)) {
                status = U_ZERO_ERROR;
                set.clear();
                if (std::find(std::begin(kBinaryProperties), std::end(kBinaryProperties), name) ==
                    std::end(kBinaryProperties)) {
                    setError("invalid property name");
                    return false;
                }
                set.applyPropertyAlias(us(name), icu::UnicodeString(), status);
            }
        }
        // An ICU failure or a bogus set, such as an unknown script value, becomes "invalid
        // property name".
        if (U_FAILURE(status) || set.isBogus()) {
            setError("invalid property name");
            return false;
        }
        // Only code points from the property are kept in the operand.
        set.removeAllStrings();
        out = set;
        return true;
    }

    // --- classes ('v' flag) ---------------------------------------------

    // A ClassSetCharacter; false (with an error) when there is none here.
    bool parseClassSetCharacter(char32_t& cp) {
        char32_t c = peek();
        // Reaching the end inside a class means the ']' is missing.
        if (c == kEnd) {
            setError("unterminated character class");
            return false;
        }
        if (c == '\\') {
            ++pos_;
            if (eof()) {
                setError("\\ at end of pattern");
                return false;
            }
            return parseCharacterEscape(cp, true);
        }
        // These class set syntax characters have to be escaped inside a class.
        if (c < 0x80 && std::u32string_view(U"()[]{}/-|").find(c) != std::u32string_view::npos) {
            setError("invalid character in character class");
            return false;
        }
        // A doubled reserved punctuator, such as "!!", is refused unless it is one of the "&&" or
        // "--" operators that parseClassContentsAt takes first.
        if (c < 0x80 && peek(1) == c &&
            std::u32string_view(U"&!#$%*+,.:;<=>?@^`~").find(c) != std::u32string_view::npos) {
            setError("invalid set operation in character class");
            return false;
        }
        ++pos_;
        cp = c;
        return true;
    }

    // A ClassSetOperand. `single` is set when it was one ClassSetCharacter
    // (which may then start a range).
    bool parseClassSetOperand(ClassSet& set, std::optional<char32_t>& single) {
        // single is cleared first, so only a plain character operand can start a range.
        single.reset();
        char32_t c = peek();
        if (c == '[') {
            ++pos_;
            bool negated = false;
            if (peek() == '^') {
                negated = true;
                ++pos_;
            }
            set = parseClassContents();
            if (failed()) return false;
            if (peek() != ']') {
                setError("unterminated character class");
                return false;
            }
            ++pos_;
            // A nested negated class is complemented at once, ignoreCase included, so the outer
            // class sees an ordinary set.
            if (negated) {
                if (!set.strings.empty()) {
                    setError("negated character class may contain strings");
                    return false;
                }
                complement(set.chars);
            }
            return true;
        }
        if (c == '\\') {
            char32_t e = peek(1);
            if (e == 'd' || e == 'D' || e == 's' || e == 'S' || e == 'w' || e == 'W' || e == 'p' ||
                e == 'P') {
                // Only the backslash is skipped, because parseClassEscape reads the letter itself.
                ++pos_;
                return parseClassEscape(set);
            }
            // \q{ab|c|} gives the string "ab", the code point 'c' and the empty string. Each '|'
            // ends one string, and an empty alternative adds "".
            if (e == 'q') {
                pos_ += 2;
                if (peek() != '{') {
                    setError("invalid escape");
                    return false;
                }
                ++pos_;
                std::u32string current;
                while (true) {
                    if (peek() == '}') {
                        ++pos_;
                        set.addString(std::move(current));
                        fold(set);
                        return true;
                    }
                    if (peek() == '|') {
                        ++pos_;
                        set.addString(std::move(current));
                        current.clear();
                        continue;
                    }
                    char32_t cp = 0;
                    if (!parseClassSetCharacter(cp)) return false;
                    current.push_back(cp);
                }
            }
        }
        char32_t cp = 0;
        if (!parseClassSetCharacter(cp)) return false;
        set.chars.add(static_cast<UChar32>(cp));
        fold(set.chars);
        // single keeps the code point before folding, so a range is built from the characters as
        // written and folded afterwards.
        single = cp;
        return true;
    }

    // True at a doubled character such as "&&" or "--".
    bool atDouble(char32_t c) const { return peek() == c && peek(1) == c; }

    // ClassContents up to (not including) the closing ']'.
    ClassSet parseClassContents() {
        // Classes add to the same depth_ counter as groups, so mixing the two cannot get past the
        // limit either.
        ClassSet result;
        if (depth_ + 1 > kMaxDepth) {
            setError("classes nested too deeply");
            return result;
        }
        ++depth_;
        result = parseClassContentsAt();
        --depth_;
        return result;
    }

    ClassSet parseClassContentsAt() {
        ClassSet result;
        // An empty class [] gives an empty set.
        if (peek() == ']') return result;
        std::optional<char32_t> single;
        if (!parseClassSetOperand(result, single)) return result;

        // When an operator follows the first operand, the whole class has to be a chain of that
        // one operator. For example, [a&&b--c] stops the loop at "--" and is refused below because
        // ']' does not follow.
        if (atDouble('&') || atDouble('-')) {
            char32_t op = peek();
            while (atDouble(op)) {
                pos_ += 2;
                // "&&&" is refused rather than being read as an intersection with '&'.
                if (op == '&' && peek() == '&') {
                    setError("invalid set operation in character class");
                    return result;
                }
                ClassSet rhs;
                std::optional<char32_t> ignored;
                if (!parseClassSetOperand(rhs, ignored)) return result;
                if (op == '&') {
                    result.chars.retainAll(rhs.chars);
                    std::set<std::u32string> both;
                    // std::set iterates in sorted order, which set_intersection needs.
                    std::set_intersection(result.strings.begin(), result.strings.end(),
                                          rhs.strings.begin(), rhs.strings.end(),
                                          std::inserter(both, both.begin()));
                    result.strings = std::move(both);
                } else {
                    result.chars.removeAll(rhs.chars);
                    for (const auto& s : rhs.strings)
                        result.strings.erase(s);
                }
            }
            if (peek() != ']') setError("invalid set operation in character class");
            return result;
        }

        // A range is taken only when the operand was a single character and one '-' follows, as in
        // [a-z]. [\d-z] therefore leaves the '-' to parseClassSetCharacter, which refuses it.
        auto takeRange = [&](std::optional<char32_t> start, ClassSet& into) {
            if (!start || peek() != '-' || peek(1) == '-') return true;
            ++pos_;
            char32_t end = 0;
            if (!parseClassSetCharacter(end)) return false;
            // For example [z-a] is refused.
            if (end < *start) {
                setError("range out of order in character class");
                return false;
            }
            into.chars.add(static_cast<UChar32>(*start), static_cast<UChar32>(end));
            fold(into.chars);
            return true;
        };
        if (!takeRange(single, result)) return result;
        while (!failed() && peek() != ']') {
            if (eof()) {
                setError("unterminated character class");
                return result;
            }
            // An operator after a union, as in [ab&&c], is refused, because operators cannot be
            // mixed with plain unions.
            if (atDouble('&') || atDouble('-')) {
                setError("invalid set operation in character class");
                return result;
            }
            ClassSet operand;
            if (!parseClassSetOperand(operand, single)) return result;
            if (!takeRange(single, operand)) return result;
            // Each operand, range included, is merged into the union.
            result.chars.addAll(operand.chars);
            result.strings.insert(operand.strings.begin(), operand.strings.end());
        }
        return result;
    }
};

} // namespace

Result<TranslatedRegExp> translateRegExp(std::string_view ecmascriptSource, bool ignoreCase) {
    // The source is decoded to code points first, and malformed UTF-8 is refused before any
    // parsing.
    auto src = utf8::decodeStrict(ecmascriptSource);
    if (!src) return fail("invalid regular expression: not valid UTF-8");
    return Translator(std::move(*src), ignoreCase).run();
}

} // namespace pensly::urlpattern::detail
