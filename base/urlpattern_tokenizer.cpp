// URL patterns: the tokenizer.
#include "base/urlpattern_internal.h"

#include <unicode/uchar.h>

namespace pensly::urlpattern::detail {

// Decides whether c may appear in a ":name" token. The first code point must be '$', '_' or have
// the Unicode ID_Start property. Later ones may also be U+200C, U+200D or have ID_Continue, so
// digits are allowed only after the first.
bool isValidNameCodePoint(char32_t c, bool first) {
    auto uc = static_cast<UChar32>(c);
    if (first) return c == '$' || c == '_' || u_hasBinaryProperty(uc, UCHAR_ID_START);
    return c == '$' || c == 0x200C || c == 0x200D || u_hasBinaryProperty(uc, UCHAR_ID_CONTINUE);
}

namespace {

// The regexp scan rejects any code point at or above 0x80, so group bodies are plain ASCII.
bool isAscii(char32_t c) {
    return c < 0x80;
}

// Walks the input once. Each token records the code-point index where it starts, and index_ then
// jumps past it.
class Tokenizer {
public:
    Tokenizer(const std::u32string& input, Policy policy) : input_(input), policy_(policy) {}

    // Meant for one pass per Tokenizer: index_ is never reset and tokens_ is moved out at the end.
    // Each branch either adds a token, which advances index_, or reports an error. In the lenient
    // policy the error itself adds an InvalidChar token, so the loop keeps making progress.
    Result<std::vector<Token>> run() {
        const std::size_t size = input_.size();
        while (index_ < size) {
            seekAndGetNext(index_);
            if (cp_ == '*') {
                addTokenDefault(TokenType::Asterisk);
                continue;
            }
            if (cp_ == '+' || cp_ == '?') {
                addTokenDefault(TokenType::OtherModifier);
                continue;
            }
            if (cp_ == '\\') {
                // A backslash as the last code point has nothing to escape, and the InvalidChar
                // token then covers just the backslash.
                if (index_ == size - 1) {
                    if (!tokenizingError(nextIndex_, index_)) return fail(error_);
                    continue;
                }
                std::size_t escapedIndex = nextIndex_;
                getNext();
                // The token's value is only the escaped code point, without the backslash: for a
                // backslash then 'a' at index 0, the value is "a" and index_ moves to 2.
                addTokenDefaultLength(TokenType::EscapedChar, nextIndex_, escapedIndex);
                continue;
            }
            if (cp_ == '{') {
                addTokenDefault(TokenType::Open);
                continue;
            }
            if (cp_ == '}') {
                addTokenDefault(TokenType::Close);
                continue;
            }
            if (cp_ == ':') {
                // The name starts right after the colon and extends over valid name code points.
                // The scan stops at the first invalid one without consuming it.
                std::size_t namePosition = nextIndex_;
                std::size_t nameStart = namePosition;
                while (namePosition < size) {
                    seekAndGetNext(namePosition);
                    if (!isValidNameCodePoint(cp_, namePosition == nameStart)) break;
                    namePosition = nextIndex_;
                }
                // No valid code point followed the colon, as in ":/", so the InvalidChar token is
                // the colon alone.
                if (namePosition <= nameStart) {
                    if (!tokenizingError(nameStart, index_)) return fail(error_);
                    continue;
                }
                addTokenDefaultLength(TokenType::Name, namePosition, nameStart);
                continue;
            }
            if (cp_ == '(') {
                // depth counts open parentheses. The group ends at the ')' that brings it back to
                // zero, and regexpPosition is left one past that ')'.
                int depth = 1;
                std::size_t regexpPosition = nextIndex_;
                std::size_t regexpStart = regexpPosition;
                bool error = false;
                while (regexpPosition < size) {
                    seekAndGetNext(regexpPosition);
                    // Non-ASCII anywhere, or a '?' as the group's first code point, ends the scan
                    // with an error whose InvalidChar token covers only the '('.
                    if (!isAscii(cp_) || (regexpPosition == regexpStart && cp_ == '?')) {
                        if (!tokenizingError(regexpStart, index_)) return fail(error_);
                        error = true;
                        break;
                    }
                    // An escaped code point is skipped over so that an escaped ')' or '(' does not
                    // change depth; it too must be ASCII.
                    if (cp_ == '\\') {
                        if (regexpPosition == size - 1) {
                            if (!tokenizingError(regexpStart, index_)) return fail(error_);
                            error = true;
                            break;
                        }
                        getNext();
                        if (!isAscii(cp_)) {
                            if (!tokenizingError(regexpStart, index_)) return fail(error_);
                            error = true;
                            break;
                        }
                        regexpPosition = nextIndex_;
                        continue;
                    }
                    if (cp_ == ')') {
                        --depth;
                        if (depth == 0) {
                            regexpPosition = nextIndex_;
                            break;
                        }
                    } else if (cp_ == '(') {
                        // A nested '(' must be followed by '?', as in "(?:". A '(' as the last
                        // code point has no follower and fails.
                        ++depth;
                        if (regexpPosition == size - 1) {
                            if (!tokenizingError(regexpStart, index_)) return fail(error_);
                            error = true;
                            break;
                        }
                        std::size_t temporaryPosition = nextIndex_;
                        getNext();
                        if (cp_ != '?') {
                            if (!tokenizingError(regexpStart, index_)) return fail(error_);
                            error = true;
                            break;
                        }
                        // Rewinds so the '?' is read again on the next iteration as an ordinary
                        // code point. It is not the group's first code point, so the check at the
                        // top lets it through.
                        nextIndex_ = temporaryPosition;
                    }
                    regexpPosition = nextIndex_;
                }
                if (error) continue;
                // The input ended inside the group, as in "(ab".
                if (depth != 0) {
                    if (!tokenizingError(regexpStart, index_)) return fail(error_);
                    continue;
                }
                // The minus one leaves out the closing ')': for "(ab)" at index 0, regexpStart is
                // 1, regexpPosition ends at 4 and the value is "ab" of length 2.
                std::size_t regexpLength = regexpPosition - regexpStart - 1;
                // "()" gives length 0 and is an error.
                if (regexpLength == 0) {
                    if (!tokenizingError(regexpStart, index_)) return fail(error_);
                    continue;
                }
                addToken(TokenType::Regexp, regexpPosition, regexpStart, regexpLength);
                continue;
            }
            // Anything else, including a ')' outside a group, becomes a one-code-point Char token.
            addTokenDefault(TokenType::Char);
        }
        // The End token has an empty value at the input's length.
        addTokenDefaultLength(TokenType::End, index_, index_);
        return std::move(tokens_);
    }

private:
    // Held by reference, so the input must outlive the Tokenizer.
    const std::u32string& input_;
    Policy policy_;
    std::vector<Token> tokens_;
    // index_ is where the current token starts, nextIndex_ is one past the last code point read,
    // and cp_ is that code point.
    std::size_t index_ = 0;
    std::size_t nextIndex_ = 0;
    char32_t cp_ = 0;
    std::string error_;

    // There is no bounds check: every caller tests its position against the input size first.
    void getNext() { cp_ = input_[nextIndex_++]; }
    void seekAndGetNext(std::size_t index) {
        nextIndex_ = index;
        getNext();
    }
    void addToken(TokenType type, std::size_t nextPosition, std::size_t valuePosition,
                  std::size_t valueLength) {
        // The token's position is index_ before it moves to nextPosition.
        tokens_.push_back(Token{type, index_, input_.substr(valuePosition, valueLength)});
        index_ = nextPosition;
    }
    void addTokenDefaultLength(TokenType type, std::size_t nextPosition,
                               std::size_t valuePosition) {
        addToken(type, nextPosition, valuePosition, nextPosition - valuePosition);
    }
    void addTokenDefault(TokenType type) { addTokenDefaultLength(type, nextIndex_, index_); }
    // False when the strict policy turns the error into a failure.
    bool tokenizingError(std::size_t nextPosition, std::size_t valuePosition) {
        // The strict policy keeps only the first error's message and stops; valuePosition is a
        // code-point index.
        if (policy_ == Policy::Strict) {
            error_ = "invalid pattern: unexpected character at position " +
                     std::to_string(valuePosition);
            return false;
        }
        addTokenDefaultLength(TokenType::InvalidChar, nextPosition, valuePosition);
        return true;
    }
};

} // namespace

// Each call uses a new Tokenizer.
Result<std::vector<Token>> tokenize(const std::u32string& input, Policy policy) {
    return Tokenizer(input, policy).run();
}

} // namespace pensly::urlpattern::detail
