// WHATWG URL Pattern Standard: tokenizer, pattern parser, constructor-string
// parser, URLPatternInit processing, component compilation and matching.
// The algorithms follow the standard's steps closely (and use its names), so
// that a reader can check one against the other. Component values are
// canonicalised with the URL parser in base/url.h; the regular expressions
// are translated for PCRE2 by base/urlpattern_regexp.cpp.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "base/urlpattern.h"

#include "base/ascii.h"
#include "base/url.h"
#include "base/utf8.h"

#include <pcre2.h>
#include <unicode/uchar.h>

#include <array>
#include <functional>

namespace pensly::urlpattern {
namespace {

// --- code points ---------------------------------------------------------

bool isAscii(char32_t c) {
    return c < 0x80;
}

// "is a valid name code point": ECMAScript IdentifierStart / IdentifierPart.
bool isValidNameCodePoint(char32_t c, bool first) {
    auto uc = static_cast<UChar32>(c);
    if (first) return c == '$' || c == '_' || u_hasBinaryProperty(uc, UCHAR_ID_START);
    return c == '$' || c == 0x200C || c == 0x200D || u_hasBinaryProperty(uc, UCHAR_ID_CONTINUE);
}

// --- tokenizer -------------------------------------------------------------

enum class TokenType {
    Open,
    Close,
    Regexp,
    Name,
    Char,
    EscapedChar,
    OtherModifier,
    Asterisk,
    End,
    InvalidChar
};

struct Token {
    TokenType type;
    std::size_t index; // code-point index in the input
    std::u32string value;
};

enum class Policy { Strict, Lenient };

class Tokenizer {
public:
    Tokenizer(const std::u32string& input, Policy policy) : input_(input), policy_(policy) {}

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
                if (index_ == size - 1) {
                    if (!tokenizingError(nextIndex_, index_)) return fail(error_);
                    continue;
                }
                std::size_t escapedIndex = nextIndex_;
                getNext();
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
                std::size_t namePosition = nextIndex_;
                std::size_t nameStart = namePosition;
                while (namePosition < size) {
                    seekAndGetNext(namePosition);
                    if (!isValidNameCodePoint(cp_, namePosition == nameStart)) break;
                    namePosition = nextIndex_;
                }
                if (namePosition <= nameStart) {
                    if (!tokenizingError(nameStart, index_)) return fail(error_);
                    continue;
                }
                addTokenDefaultLength(TokenType::Name, namePosition, nameStart);
                continue;
            }
            if (cp_ == '(') {
                int depth = 1;
                std::size_t regexpPosition = nextIndex_;
                std::size_t regexpStart = regexpPosition;
                bool error = false;
                while (regexpPosition < size) {
                    seekAndGetNext(regexpPosition);
                    if (!isAscii(cp_) || (regexpPosition == regexpStart && cp_ == '?')) {
                        if (!tokenizingError(regexpStart, index_)) return fail(error_);
                        error = true;
                        break;
                    }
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
                        nextIndex_ = temporaryPosition;
                    }
                    regexpPosition = nextIndex_;
                }
                if (error) continue;
                if (depth != 0) {
                    if (!tokenizingError(regexpStart, index_)) return fail(error_);
                    continue;
                }
                std::size_t regexpLength = regexpPosition - regexpStart - 1;
                if (regexpLength == 0) {
                    if (!tokenizingError(regexpStart, index_)) return fail(error_);
                    continue;
                }
                addToken(TokenType::Regexp, regexpPosition, regexpStart, regexpLength);
                continue;
            }
            addTokenDefault(TokenType::Char);
        }
        addTokenDefaultLength(TokenType::End, index_, index_);
        return std::move(tokens_);
    }

private:
    const std::u32string& input_;
    Policy policy_;
    std::vector<Token> tokens_;
    std::size_t index_ = 0;
    std::size_t nextIndex_ = 0;
    char32_t cp_ = 0;
    std::string error_;

    void getNext() { cp_ = input_[nextIndex_++]; }
    void seekAndGetNext(std::size_t index) {
        nextIndex_ = index;
        getNext();
    }
    void addToken(TokenType type, std::size_t nextPosition, std::size_t valuePosition,
                  std::size_t valueLength) {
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
        if (policy_ == Policy::Strict) {
            error_ = "invalid pattern: unexpected character at position " +
                     std::to_string(valuePosition);
            return false;
        }
        addTokenDefaultLength(TokenType::InvalidChar, nextPosition, valuePosition);
        return true;
    }
};

// --- pattern parser ------------------------------------------------------

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
    PartType type = PartType::FixedText;
    std::string value;
    Modifier modifier = Modifier::None;
    std::string name;
    std::string prefix;
    std::string suffix;
};

struct CompileOptions {
    std::string delimiter; // one code point or empty
    std::string prefix;    // one code point or empty
    bool ignoreCase = false;
};

const CompileOptions kDefaultOptions{"", "", false};
const CompileOptions kHostnameOptions{".", "", false};
const CompileOptions kPathnameOptions{"/", "/", false};

using EncodingCallback = Result<std::string> (*)(std::string_view);

constexpr std::string_view kFullWildcardRegexp = ".*";

std::string escapeRegexpString(std::string_view input) {
    std::string result;
    for (char c : input) {
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos)
            result.push_back('\\');
        result.push_back(c);
    }
    return result;
}

std::string escapePatternString(std::string_view input) {
    std::string result;
    for (char c : input) {
        if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos)
            result.push_back('\\');
        result.push_back(c);
    }
    return result;
}

std::string segmentWildcardRegexp(const CompileOptions& options) {
    return "[^" + escapeRegexpString(options.delimiter) + "]+?";
}

std::string_view modifierString(Modifier m) {
    switch (m) {
    case Modifier::ZeroOrMore:
        return "*";
    case Modifier::Optional:
        return "?";
    case Modifier::OneOrMore:
        return "+";
    case Modifier::None:
        break;
    }
    return "";
}

class PatternParser {
public:
    PatternParser(std::vector<Token> tokens, EncodingCallback encode, const CompileOptions& options)
        : tokens_(std::move(tokens)), encode_(encode),
          segmentWildcardRegexp_(segmentWildcardRegexp(options)), options_(options) {}

    Result<std::vector<Part>> run() {
        while (index_ < tokens_.size()) {
            const Token* charToken = tryConsume(TokenType::Char);
            const Token* nameToken = tryConsume(TokenType::Name);
            const Token* regexpOrWildcardToken = tryConsumeRegexpOrWildcard(nameToken);
            if (nameToken || regexpOrWildcardToken) {
                std::string prefix;
                if (charToken) prefix = utf8::encode(charToken->value);
                if (!prefix.empty() && prefix != options_.prefix) {
                    pendingFixedValue_ += prefix;
                    prefix.clear();
                }
                PENSLY_TRY(maybeAddPartFromPendingFixedValue());
                const Token* modifierToken = tryConsumeModifier();
                PENSLY_TRY(addPart(prefix, nameToken, regexpOrWildcardToken, "", modifierToken));
                continue;
            }
            const Token* fixedToken = charToken;
            if (!fixedToken) fixedToken = tryConsume(TokenType::EscapedChar);
            if (fixedToken) {
                pendingFixedValue_ += utf8::encode(fixedToken->value);
                continue;
            }
            const Token* openToken = tryConsume(TokenType::Open);
            if (openToken) {
                std::string prefix = consumeText();
                nameToken = tryConsume(TokenType::Name);
                regexpOrWildcardToken = tryConsumeRegexpOrWildcard(nameToken);
                std::string suffix = consumeText();
                if (!tryConsume(TokenType::Close)) return fail("invalid pattern: expected '}'");
                const Token* modifierToken = tryConsumeModifier();
                PENSLY_TRY(
                    addPart(prefix, nameToken, regexpOrWildcardToken, suffix, modifierToken));
                continue;
            }
            PENSLY_TRY(maybeAddPartFromPendingFixedValue());
            if (!tryConsume(TokenType::End))
                return fail("invalid pattern: unexpected token at position " +
                            std::to_string(tokens_[index_].index));
        }
        return std::move(parts_);
    }

private:
    std::vector<Token> tokens_;
    EncodingCallback encode_;
    std::string segmentWildcardRegexp_;
    const CompileOptions& options_;
    std::vector<Part> parts_;
    std::string pendingFixedValue_;
    std::size_t index_ = 0;
    std::size_t nextNumericName_ = 0;

    const Token* tryConsume(TokenType type) {
        if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
        return &tokens_[index_++];
    }
    const Token* tryConsumeModifier() {
        if (const Token* t = tryConsume(TokenType::OtherModifier)) return t;
        return tryConsume(TokenType::Asterisk);
    }
    const Token* tryConsumeRegexpOrWildcard(const Token* nameToken) {
        const Token* t = tryConsume(TokenType::Regexp);
        if (!nameToken && !t) t = tryConsume(TokenType::Asterisk);
        return t;
    }
    std::string consumeText() {
        std::string result;
        while (true) {
            const Token* t = tryConsume(TokenType::Char);
            if (!t) t = tryConsume(TokenType::EscapedChar);
            if (!t) break;
            result += utf8::encode(t->value);
        }
        return result;
    }

    Result<void> maybeAddPartFromPendingFixedValue() {
        if (pendingFixedValue_.empty()) return ok();
        PENSLY_TRY_ASSIGN(auto encoded, encode_(pendingFixedValue_));
        pendingFixedValue_.clear();
        parts_.push_back(Part{PartType::FixedText, std::move(encoded), Modifier::None, "", "", ""});
        return ok();
    }

    Result<void> addPart(const std::string& prefix, const Token* nameToken,
                         const Token* regexpOrWildcardToken, const std::string& suffix,
                         const Token* modifierToken) {
        Modifier modifier = Modifier::None;
        if (modifierToken) {
            char32_t m = modifierToken->value[0];
            modifier = m == '?'   ? Modifier::Optional
                       : m == '*' ? Modifier::ZeroOrMore
                                  : Modifier::OneOrMore;
        }
        if (!nameToken && !regexpOrWildcardToken && modifier == Modifier::None) {
            pendingFixedValue_ += prefix;
            return ok();
        }
        if (auto r = maybeAddPartFromPendingFixedValue(); !r) return r;
        if (!nameToken && !regexpOrWildcardToken) {
            if (prefix.empty()) return ok();
            PENSLY_TRY_ASSIGN(auto encoded, encode_(prefix));
            parts_.push_back(Part{PartType::FixedText, std::move(encoded), modifier, "", "", ""});
            return ok();
        }
        std::string regexpValue;
        if (!regexpOrWildcardToken)
            regexpValue = segmentWildcardRegexp_;
        else if (regexpOrWildcardToken->type == TokenType::Asterisk)
            regexpValue = kFullWildcardRegexp;
        else
            regexpValue = utf8::encode(regexpOrWildcardToken->value);
        PartType type = PartType::Regexp;
        if (regexpValue == segmentWildcardRegexp_) {
            type = PartType::SegmentWildcard;
            regexpValue.clear();
        } else if (regexpValue == kFullWildcardRegexp) {
            type = PartType::FullWildcard;
            regexpValue.clear();
        }
        std::string name;
        if (nameToken)
            name = utf8::encode(nameToken->value);
        else
            name = std::to_string(nextNumericName_++);
        for (const Part& p : parts_)
            if (p.name == name) return fail("invalid pattern: duplicate group name '" + name + "'");
        PENSLY_TRY_ASSIGN(auto encodedPrefix, encode_(prefix));
        PENSLY_TRY_ASSIGN(auto encodedSuffix, encode_(suffix));
        parts_.push_back(Part{type, std::move(regexpValue), modifier, std::move(name),
                              std::move(encodedPrefix), std::move(encodedSuffix)});
        return ok();
    }
};

Result<std::vector<Part>> parsePatternString(std::string_view input, const CompileOptions& options,
                                             EncodingCallback encode) {
    std::u32string cps = utf8::decode(input);
    PENSLY_TRY_ASSIGN(auto tokens, Tokenizer(cps, Policy::Strict).run());
    return PatternParser(std::move(tokens), encode, options).run();
}

// "generate a regular expression and name list"
std::pair<std::string, std::vector<std::string>>
generateRegularExpression(const std::vector<Part>& parts, const CompileOptions& options) {
    std::string result = "^";
    std::vector<std::string> names;
    for (const Part& part : parts) {
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None)
                result += escapeRegexpString(part.value);
            else
                result += "(?:" + escapeRegexpString(part.value) + ")" +
                          std::string(modifierString(part.modifier));
            continue;
        }
        names.push_back(part.name);
        std::string regexpValue = part.value;
        if (part.type == PartType::SegmentWildcard)
            regexpValue = segmentWildcardRegexp(options);
        else if (part.type == PartType::FullWildcard)
            regexpValue = kFullWildcardRegexp;
        const std::string mod(modifierString(part.modifier));
        if (part.prefix.empty() && part.suffix.empty()) {
            if (part.modifier == Modifier::None || part.modifier == Modifier::Optional)
                result += "(" + regexpValue + ")" + mod;
            else
                result += "((?:" + regexpValue + ")" + mod + ")";
            continue;
        }
        const std::string prefix = escapeRegexpString(part.prefix);
        const std::string suffix = escapeRegexpString(part.suffix);
        if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
            result += "(?:" + prefix + "(" + regexpValue + ")" + suffix + ")" + mod;
            continue;
        }
        result += "(?:" + prefix + "((?:" + regexpValue + ")(?:" + suffix + prefix +
                  "(?:" + regexpValue + "))*)" + suffix + ")";
        if (part.modifier == Modifier::ZeroOrMore) result += "?";
    }
    result += "$";
    return {result, names};
}

char32_t firstCodePoint(std::string_view s) {
    std::u32string cps = utf8::decode(s);
    return cps.empty() ? 0 : cps.front();
}

// "generate a pattern string"
std::string generatePatternString(const std::vector<Part>& parts, const CompileOptions& options) {
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
        const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None) {
                result += escapePatternString(part.value);
                continue;
            }
            result += "{" + escapePatternString(part.value) + "}" +
                      std::string(modifierString(part.modifier));
            continue;
        }
        const bool customName = !(part.name[0] >= '0' && part.name[0] <= '9');
        bool needsGrouping =
            !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        if (!needsGrouping && customName && part.type == PartType::SegmentWildcard &&
            part.modifier == Modifier::None && next && next->prefix.empty() &&
            next->suffix.empty()) {
            if (next->type == PartType::FixedText) {
                if (!next->value.empty() &&
                    isValidNameCodePoint(firstCodePoint(next->value), false))
                    needsGrouping = true;
            } else if (next->name[0] >= '0' && next->name[0] <= '9') {
                needsGrouping = true;
            }
        }
        if (!needsGrouping && part.prefix.empty() && previous &&
            previous->type == PartType::FixedText && !options.prefix.empty() &&
            previous->value.ends_with(options.prefix))
            needsGrouping = true;
        if (needsGrouping) result += "{";
        result += escapePatternString(part.prefix);
        if (customName) result += ":" + part.name;
        if (part.type == PartType::Regexp) {
            result += "(" + part.value + ")";
        } else if (part.type == PartType::SegmentWildcard && !customName) {
            result += "(" + segmentWildcardRegexp(options) + ")";
        } else if (part.type == PartType::FullWildcard) {
            if (!customName &&
                (!previous || previous->type == PartType::FixedText ||
                 previous->modifier != Modifier::None || needsGrouping || !part.prefix.empty()))
                result += "*";
            else
                result += "(" + std::string(kFullWildcardRegexp) + ")";
        }
        if (part.type == PartType::SegmentWildcard && customName && !part.suffix.empty() &&
            isValidNameCodePoint(firstCodePoint(part.suffix), false))
            result += "\\";
        result += escapePatternString(part.suffix);
        if (needsGrouping) result += "}";
        result += modifierString(part.modifier);
    }
    return result;
}

// --- compiled components ---------------------------------------------------

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

struct Component {
    std::string patternString;
    std::string regularExpression; // ECMAScript source, as the standard generates it
    std::vector<std::string> groupNames;
    std::vector<std::uint32_t> groupNumbers;  // PCRE2 group of each name
    std::vector<std::uint32_t> wrapperGroups; // PCRE2 group of each empty-iteration check
    bool hasRegExpGroups = false;
    std::unique_ptr<pcre2_code, CodeDeleter> code;
};

using Groups = std::vector<std::optional<std::string>>;

// Callout n refuses the current path when the group wrapped around one
// iteration of a quantified atom matched the empty string (see
// base/urlpattern_regexp.cpp).
int refuseEmptyIteration(pcre2_callout_block* block, void* data) {
    const auto& wrappers = *static_cast<const std::vector<std::uint32_t>*>(data);
    if (block->callout_number >= wrappers.size()) return 0;
    std::uint32_t group = wrappers[block->callout_number];
    if (group >= block->capture_top) return 0;
    PCRE2_SIZE start = block->offset_vector[2 * group];
    return start != PCRE2_UNSET && start == block->offset_vector[2 * group + 1] ? 1 : 0;
}

constexpr std::uint32_t kMatchStepLimit = 1'000'000;

// RegExpBuiltinExec: the values of the component's groups, or nullopt when
// the input does not match.
Result<std::optional<Groups>> execComponent(const Component& component, std::string_view input) {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(component.code.get(), nullptr),
        &pcre2_match_data_free);
    if (!data) return fail("out of memory");
    std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context(
        pcre2_match_context_create(nullptr), &pcre2_match_context_free);
    if (!context) return fail("out of memory");
    // A pattern with many wildcards can backtrack for minutes on a URL that
    // does not match; a real pattern and URL need a few thousand steps.
    pcre2_set_match_limit(context.get(), kMatchStepLimit);
    if (!component.wrapperGroups.empty())
        pcre2_set_callout(context.get(), refuseEmptyIteration,
                          const_cast<std::vector<std::uint32_t>*>(&component.wrapperGroups));
    int rc = pcre2_match(component.code.get(), reinterpret_cast<PCRE2_SPTR>(input.data()),
                         input.size(), 0, 0, data.get(), context.get());
    if (rc == PCRE2_ERROR_NOMATCH) return std::optional<Groups>{};
    if (rc < 0) {
        std::array<PCRE2_UCHAR, 256> buffer{};
        pcre2_get_error_message(rc, buffer.data(), buffer.size());
        return fail("URL pattern matching failed: " +
                    std::string(reinterpret_cast<const char*>(buffer.data())));
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    const auto pairs = pcre2_get_ovector_count(data.get());
    Groups groups;
    for (std::uint32_t number : component.groupNumbers) {
        if (number >= pairs || ovector[2 * number] == PCRE2_UNSET) {
            groups.emplace_back(std::nullopt);
            continue;
        }
        groups.emplace_back(std::string(
            input.substr(ovector[2 * number], ovector[2 * number + 1] - ovector[2 * number])));
    }
    return std::optional<Groups>(std::move(groups));
}

// "compile a component"
Result<Component> compileComponent(std::string_view input, EncodingCallback encode,
                                   const CompileOptions& options) {
    PENSLY_TRY_ASSIGN(auto parts, parsePatternString(input, options, encode));
    auto [regexp, names] = generateRegularExpression(parts, options);
    PENSLY_TRY_ASSIGN(auto translated, detail::translateRegExp(regexp, options.ignoreCase));
    if (translated.unnamedGroups.size() != names.size())
        return fail("invalid pattern: unexpected capture groups");
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY |
                          PCRE2_NEVER_BACKSLASH_C;
    if (options.ignoreCase) flags |= PCRE2_CASELESS;
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.pcre2.data()),
                      translated.pcre2.size(), flags, &errorCode, &errorOffset, nullptr);
    if (!code) {
        std::array<PCRE2_UCHAR, 256> buffer{};
        pcre2_get_error_message(errorCode, buffer.data(), buffer.size());
        return fail("invalid regular expression: " +
                    std::string(reinterpret_cast<const char*>(buffer.data())));
    }
    Component component;
    component.code.reset(code);
    auto numberOf = [&](const std::string& name) -> Result<std::uint32_t> {
        int n = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
        if (n <= 0) return fail("invalid regular expression: lost group " + name);
        return static_cast<std::uint32_t>(n);
    };
    for (const std::string& name : translated.unnamedGroups) {
        PENSLY_TRY_ASSIGN(auto n, numberOf(name));
        component.groupNumbers.push_back(n);
    }
    for (std::uint32_t w = 0; w < translated.wrappers; ++w) {
        PENSLY_TRY_ASSIGN(auto n, numberOf("w" + std::to_string(w)));
        component.wrapperGroups.push_back(n);
    }
    component.patternString = generatePatternString(parts, options);
    component.regularExpression = std::move(regexp);
    component.groupNames = std::move(names);
    for (const Part& p : parts)
        if (p.type == PartType::Regexp) component.hasRegExpGroups = true;
    return component;
}

bool protocolComponentMatchesSpecialScheme(const Component& protocol) {
    for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
        auto r = execComponent(protocol, scheme);
        if (r && *r) return true;
    }
    return false;
}

bool isSpecialScheme(std::string_view s) {
    return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}

// --- canonicalisation ------------------------------------------------------

Result<url::Url> dummyUrl() {
    auto u = url::parse("https://dummy.invalid/");
    if (!u) return fail("URL parser failed on its own dummy URL");
    return u;
}

Result<std::string> canonicalizeProtocol(std::string_view value) {
    if (value.empty()) return std::string();
    auto parsed = url::parse(std::string(value) + "://dummy.test");
    if (!parsed) return fail("invalid protocol '" + std::string(value) + "'");
    return parsed->scheme;
}

// The URL setters percent-encode user info with the userinfo set; URL
// patterns canonicalise username and password the same way.
std::string percentEncodeUserinfo(std::string_view value) {
    std::string out;
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        bool encode = c <= 0x20 || c >= 0x7F ||
                      std::string_view("\"#<>?`{}/:;=@[\\]^|").find(ch) != std::string_view::npos;
        if (encode) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

Result<std::string> canonicalizeUsername(std::string_view value) {
    return percentEncodeUserinfo(utf8::encode(utf8::decode(value)));
}

Result<std::string> canonicalizePassword(std::string_view value) {
    return percentEncodeUserinfo(utf8::encode(utf8::decode(value)));
}

Result<std::string> canonicalizeHostname(std::string_view value) {
    if (value.empty()) return std::string();
    PENSLY_TRY_ASSIGN(auto dummy, dummyUrl());
    if (!url::parseWithOverride(value, dummy, url::State::Hostname))
        return fail("invalid hostname '" + std::string(value) + "'");
    return dummy.host.value_or("");
}

Result<std::string> canonicalizeIpv6Hostname(std::string_view value) {
    std::string result;
    for (char c : value) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':')
            return fail("invalid IPv6 hostname '" + std::string(value) + "'");
        result.push_back(ascii::lower(c));
    }
    return result;
}

Result<std::string> canonicalizePortFor(std::string_view value,
                                        std::optional<std::string_view> protocol) {
    if (value.empty()) return std::string();
    // A fresh record, so that only a given protocol's default port is
    // dropped.
    url::Url dummy;
    if (protocol) dummy.scheme = std::string(*protocol);
    if (!url::parseWithOverride(value, dummy, url::State::Port))
        return fail("invalid port '" + std::string(value) + "'");
    return dummy.port ? std::to_string(*dummy.port) : std::string();
}

Result<std::string> canonicalizePort(std::string_view value) {
    return canonicalizePortFor(value, std::nullopt);
}

Result<std::string> canonicalizePathname(std::string_view value) {
    if (value.empty()) return std::string();
    const bool leadingSlash = value.front() == '/';
    std::string modified = leadingSlash ? "" : "/-";
    modified += value;
    PENSLY_TRY_ASSIGN(auto dummy, dummyUrl());
    dummy.path.clear();
    if (!url::parseWithOverride(modified, dummy, url::State::PathStart))
        return fail("invalid pathname '" + std::string(value) + "'");
    std::string result = dummy.pathname();
    if (!leadingSlash) result = result.size() >= 2 ? result.substr(2) : std::string();
    return result;
}

Result<std::string> canonicalizeOpaquePathname(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url dummy;
    dummy.hasOpaquePath = true;
    dummy.opaquePath.clear();
    if (!url::parseWithOverride(value, dummy, url::State::OpaquePath))
        return fail("invalid pathname '" + std::string(value) + "'");
    return dummy.pathname();
}

Result<std::string> canonicalizeSearch(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url dummy;
    dummy.query = "";
    if (!url::parseWithOverride(value, dummy, url::State::Query))
        return fail("invalid search '" + std::string(value) + "'");
    return dummy.query.value_or("");
}

Result<std::string> canonicalizeHash(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url dummy;
    dummy.fragment = "";
    if (!url::parseWithOverride(value, dummy, url::State::Fragment))
        return fail("invalid hash '" + std::string(value) + "'");
    return dummy.fragment.value_or("");
}

// --- URLPatternInit processing ---------------------------------------------

enum class InitType { Pattern, Url };

std::string processBaseUrlString(std::string_view input, InitType type) {
    if (type != InitType::Pattern) return std::string(input);
    return escapePatternString(input);
}

bool isAbsolutePathname(std::string_view input, InitType type) {
    if (input.empty()) return false;
    if (input[0] == '/') return true;
    if (type == InitType::Url) return false;
    if (input.size() < 2) return false;
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

Result<std::string> processProtocolForInit(std::string_view value, InitType type) {
    std::string_view stripped = value;
    if (stripped.ends_with(':')) stripped.remove_suffix(1);
    if (type == InitType::Pattern) return std::string(stripped);
    return canonicalizeProtocol(stripped);
}

Result<std::string> processPathnameForInit(std::string_view value, std::string_view protocol,
                                           InitType type) {
    if (type == InitType::Pattern) return std::string(value);
    if (protocol.empty() || isSpecialScheme(protocol)) return canonicalizePathname(value);
    return canonicalizeOpaquePathname(value);
}

Result<std::string> processSearchOrHashForInit(std::string_view value, char leading,
                                               InitType type) {
    std::string_view stripped = value;
    if (!stripped.empty() && stripped.front() == leading) stripped.remove_prefix(1);
    if (type == InitType::Pattern) return std::string(stripped);
    return leading == '?' ? canonicalizeSearch(stripped) : canonicalizeHash(stripped);
}

template <class F> Result<std::string> unlessPattern(std::string_view value, InitType type, F f) {
    if (type == InitType::Pattern) return std::string(value);
    return f(value);
}

// "process a URLPatternInit". `defaults` carries the values the caller passes
// for the eight components (nullopt for null).
Result<Init> processInit(const Init& init, InitType type, const Init& defaults) {
    Init result = defaults;
    result.baseURL.reset();
    std::optional<url::Url> baseUrl;
    if (init.baseURL) {
        auto parsed = url::parse(*init.baseURL);
        if (!parsed) return fail("invalid base URL '" + *init.baseURL + "'");
        baseUrl = std::move(*parsed);
        const url::Url& base = *baseUrl;
        if (!init.protocol) result.protocol = processBaseUrlString(base.scheme, type);
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port &&
            !init.username)
            result.username = processBaseUrlString(base.username, type);
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port &&
            !init.username && !init.password)
            result.password = processBaseUrlString(base.password, type);
        if (!init.protocol && !init.hostname)
            result.hostname = processBaseUrlString(base.host.value_or(""), type);
        if (!init.protocol && !init.hostname && !init.port)
            result.port = base.port ? std::to_string(*base.port) : std::string();
        if (!init.protocol && !init.hostname && !init.port && !init.pathname)
            result.pathname = processBaseUrlString(base.pathname(), type);
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search)
            result.search = processBaseUrlString(base.query.value_or(""), type);
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search &&
            !init.hash)
            result.hash = processBaseUrlString(base.fragment.value_or(""), type);
    }
    auto assign = [](std::optional<std::string>& slot, Result<std::string> value) -> Result<void> {
        if (!value) return std::unexpected(value.error());
        slot = std::move(*value);
        return ok();
    };
    if (init.protocol) {
        PENSLY_TRY(assign(result.protocol, processProtocolForInit(*init.protocol, type)));
    }
    if (init.username) {
        PENSLY_TRY(
            assign(result.username, unlessPattern(*init.username, type, canonicalizeUsername)));
    }
    if (init.password) {
        PENSLY_TRY(
            assign(result.password, unlessPattern(*init.password, type, canonicalizePassword)));
    }
    if (init.hostname) {
        PENSLY_TRY(
            assign(result.hostname, unlessPattern(*init.hostname, type, canonicalizeHostname)));
    }
    if (init.port) {
        Result<std::string> port = std::string(*init.port);
        if (type != InitType::Pattern) {
            std::optional<std::string_view> protocol;
            if (result.protocol) protocol = *result.protocol;
            port = canonicalizePortFor(*init.port, protocol);
        }
        PENSLY_TRY(assign(result.port, std::move(port)));
    }
    if (init.pathname) {
        std::string pathname = *init.pathname;
        if (baseUrl && !baseUrl->hasOpaquePath && !isAbsolutePathname(pathname, type)) {
            std::string basePath = processBaseUrlString(baseUrl->pathname(), type);
            auto slash = basePath.rfind('/');
            if (slash != std::string::npos) pathname = basePath.substr(0, slash + 1) + pathname;
        }
        PENSLY_TRY(assign(result.pathname,
                          processPathnameForInit(pathname, result.protocol.value_or(""), type)));
    }
    if (init.search) {
        PENSLY_TRY(assign(result.search, processSearchOrHashForInit(*init.search, '?', type)));
    }
    if (init.hash) {
        PENSLY_TRY(assign(result.hash, processSearchOrHashForInit(*init.hash, '#', type)));
    }
    return result;
}

// --- constructor string parser ---------------------------------------------

enum class ParserState {
    Init,
    Protocol,
    Authority,
    Username,
    Password,
    Hostname,
    Port,
    Pathname,
    Search,
    Hash,
    Done
};

class ConstructorStringParser {
public:
    explicit ConstructorStringParser(std::string_view input) : input_(utf8::decode(input)) {}

    Result<Init> run() {
        PENSLY_TRY_ASSIGN(auto tokens, Tokenizer(input_, Policy::Lenient).run());
        tokens_ = std::move(tokens);
        while (tokenIndex_ < tokens_.size()) {
            tokenIncrement_ = 1;
            if (tokens_[tokenIndex_].type == TokenType::End) {
                if (state_ == ParserState::Init) {
                    rewind();
                    if (isHashPrefix())
                        changeState(ParserState::Hash, 1);
                    else if (isSearchPrefix())
                        changeState(ParserState::Search, 1);
                    else
                        changeState(ParserState::Pathname, 0);
                    tokenIndex_ += tokenIncrement_;
                    continue;
                }
                if (state_ == ParserState::Authority) {
                    rewindAndSetState(ParserState::Hostname);
                    tokenIndex_ += tokenIncrement_;
                    continue;
                }
                changeState(ParserState::Done, 0);
                break;
            }
            if (isGroupOpen()) {
                ++groupDepth_;
                tokenIndex_ += tokenIncrement_;
                continue;
            }
            if (groupDepth_ > 0) {
                if (isGroupClose()) {
                    --groupDepth_;
                } else {
                    tokenIndex_ += tokenIncrement_;
                    continue;
                }
            }
            switch (state_) {
            case ParserState::Init:
                if (isProtocolSuffix()) rewindAndSetState(ParserState::Protocol);
                break;
            case ParserState::Protocol:
                if (isProtocolSuffix()) {
                    PENSLY_TRY(computeProtocolMatchesSpecialSchemeFlag());
                    ParserState nextState = ParserState::Pathname;
                    std::size_t skip = 1;
                    if (nextIsAuthoritySlashes()) {
                        nextState = ParserState::Authority;
                        skip = 3;
                    } else if (protocolMatchesSpecialScheme_) {
                        nextState = ParserState::Authority;
                    }
                    changeState(nextState, skip);
                }
                break;
            case ParserState::Authority:
                if (isIdentityTerminator())
                    rewindAndSetState(ParserState::Username);
                else if (isPathnameStart() || isSearchPrefix() || isHashPrefix())
                    rewindAndSetState(ParserState::Hostname);
                break;
            case ParserState::Username:
                if (isPasswordPrefix())
                    changeState(ParserState::Password, 1);
                else if (isIdentityTerminator())
                    changeState(ParserState::Hostname, 1);
                break;
            case ParserState::Password:
                if (isIdentityTerminator()) changeState(ParserState::Hostname, 1);
                break;
            case ParserState::Hostname:
                if (isIpv6Open())
                    ++hostnameIpv6BracketDepth_;
                else if (isIpv6Close())
                    --hostnameIpv6BracketDepth_;
                else if (isPortPrefix() && hostnameIpv6BracketDepth_ == 0)
                    changeState(ParserState::Port, 1);
                else if (isPathnameStart())
                    changeState(ParserState::Pathname, 0);
                else if (isSearchPrefix())
                    changeState(ParserState::Search, 1);
                else if (isHashPrefix())
                    changeState(ParserState::Hash, 1);
                break;
            case ParserState::Port:
                if (isPathnameStart())
                    changeState(ParserState::Pathname, 0);
                else if (isSearchPrefix())
                    changeState(ParserState::Search, 1);
                else if (isHashPrefix())
                    changeState(ParserState::Hash, 1);
                break;
            case ParserState::Pathname:
                if (isSearchPrefix())
                    changeState(ParserState::Search, 1);
                else if (isHashPrefix())
                    changeState(ParserState::Hash, 1);
                break;
            case ParserState::Search:
                if (isHashPrefix()) changeState(ParserState::Hash, 1);
                break;
            case ParserState::Hash:
            case ParserState::Done:
                break;
            }
            tokenIndex_ += tokenIncrement_;
        }
        if (result_.hostname && !result_.port) result_.port = "";
        return std::move(result_);
    }

private:
    std::u32string input_;
    std::vector<Token> tokens_;
    Init result_;
    std::size_t componentStart_ = 0;
    std::size_t tokenIndex_ = 0;
    std::size_t tokenIncrement_ = 1;
    std::size_t groupDepth_ = 0;
    int hostnameIpv6BracketDepth_ = 0;
    bool protocolMatchesSpecialScheme_ = false;
    ParserState state_ = ParserState::Init;

    std::optional<std::string>* slotFor(ParserState s) {
        switch (s) {
        case ParserState::Protocol:
            return &result_.protocol;
        case ParserState::Username:
            return &result_.username;
        case ParserState::Password:
            return &result_.password;
        case ParserState::Hostname:
            return &result_.hostname;
        case ParserState::Port:
            return &result_.port;
        case ParserState::Pathname:
            return &result_.pathname;
        case ParserState::Search:
            return &result_.search;
        case ParserState::Hash:
            return &result_.hash;
        default:
            return nullptr;
        }
    }

    static bool oneOf(ParserState s, std::initializer_list<ParserState> list) {
        for (ParserState x : list)
            if (x == s) return true;
        return false;
    }

    void changeState(ParserState newState, std::size_t skip) {
        using S = ParserState;
        if (auto* slot = slotFor(state_)) *slot = makeComponentString();
        if (state_ != S::Init && newState != S::Done) {
            if (oneOf(state_, {S::Protocol, S::Authority, S::Username, S::Password}) &&
                oneOf(newState, {S::Port, S::Pathname, S::Search, S::Hash}) && !result_.hostname)
                result_.hostname = "";
            if (oneOf(state_, {S::Protocol, S::Authority, S::Username, S::Password, S::Hostname,
                               S::Port}) &&
                oneOf(newState, {S::Search, S::Hash}) && !result_.pathname)
                result_.pathname = protocolMatchesSpecialScheme_ ? "/" : "";
            if (oneOf(state_, {S::Protocol, S::Authority, S::Username, S::Password, S::Hostname,
                               S::Port, S::Pathname}) &&
                newState == S::Hash && !result_.search)
                result_.search = "";
        }
        state_ = newState;
        tokenIndex_ += skip;
        componentStart_ = tokenIndex_;
        tokenIncrement_ = 0;
    }

    void rewind() {
        tokenIndex_ = componentStart_;
        tokenIncrement_ = 0;
    }
    void rewindAndSetState(ParserState s) {
        rewind();
        state_ = s;
    }

    const Token& safeToken(std::size_t index) const {
        if (index < tokens_.size()) return tokens_[index];
        return tokens_.back();
    }

    bool isNonSpecialPatternChar(std::size_t index, char32_t value) const {
        const Token& token = safeToken(index);
        if (token.value.size() != 1 || token.value[0] != value) return false;
        return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
               token.type == TokenType::InvalidChar;
    }

    bool isProtocolSuffix() const { return isNonSpecialPatternChar(tokenIndex_, ':'); }
    bool nextIsAuthoritySlashes() const {
        return isNonSpecialPatternChar(tokenIndex_ + 1, '/') &&
               isNonSpecialPatternChar(tokenIndex_ + 2, '/');
    }
    bool isIdentityTerminator() const { return isNonSpecialPatternChar(tokenIndex_, '@'); }
    bool isPasswordPrefix() const { return isNonSpecialPatternChar(tokenIndex_, ':'); }
    bool isPortPrefix() const { return isNonSpecialPatternChar(tokenIndex_, ':'); }
    bool isPathnameStart() const { return isNonSpecialPatternChar(tokenIndex_, '/'); }
    bool isSearchPrefix() const {
        if (isNonSpecialPatternChar(tokenIndex_, '?')) return true;
        const Token& token = tokens_[tokenIndex_];
        if (token.value != U"?") return false;
        if (tokenIndex_ == 0) return true;
        const Token& previous = safeToken(tokenIndex_ - 1);
        return !(previous.type == TokenType::Name || previous.type == TokenType::Regexp ||
                 previous.type == TokenType::Close || previous.type == TokenType::Asterisk);
    }
    bool isHashPrefix() const { return isNonSpecialPatternChar(tokenIndex_, '#'); }
    bool isGroupOpen() const { return tokens_[tokenIndex_].type == TokenType::Open; }
    bool isGroupClose() const { return tokens_[tokenIndex_].type == TokenType::Close; }
    bool isIpv6Open() const { return isNonSpecialPatternChar(tokenIndex_, '['); }
    bool isIpv6Close() const { return isNonSpecialPatternChar(tokenIndex_, ']'); }

    std::string makeComponentString() const {
        const Token& token = tokens_[tokenIndex_];
        std::size_t start = safeToken(componentStart_).index;
        std::size_t end = token.index;
        if (end < start) return std::string();
        return utf8::encode(std::u32string_view(input_).substr(start, end - start));
    }

    Result<void> computeProtocolMatchesSpecialSchemeFlag() {
        PENSLY_TRY_ASSIGN(auto component, compileComponent(makeComponentString(),
                                                           canonicalizeProtocol, kDefaultOptions));
        if (protocolComponentMatchesSpecialScheme(component)) protocolMatchesSpecialScheme_ = true;
        return ok();
    }
};

bool hostnamePatternIsIpv6(std::string_view input) {
    std::u32string cps = utf8::decode(input);
    if (cps.size() < 2) return false;
    if (cps[0] == '[') return true;
    return (cps[0] == '{' || cps[0] == '\\') && cps[1] == '[';
}

} // namespace

// --- UrlPattern --------------------------------------------------------------

struct UrlPattern::Impl {
    Component protocol, username, password, hostname, port, pathname, search, hash;
};

const std::optional<std::string>* ComponentResult::group(std::string_view name) const {
    for (const auto& [n, v] : groups)
        if (n == name) return &v;
    return nullptr;
}

Result<Init> parseConstructorString(std::string_view input) {
    return ConstructorStringParser(input).run();
}

Result<UrlPattern> UrlPattern::create(std::string_view constructorString,
                                      std::optional<std::string_view> baseUrl, Options options) {
    PENSLY_TRY_ASSIGN(auto init, parseConstructorString(constructorString));
    if (!baseUrl && !init.protocol) return fail("a relative URL pattern needs a base URL");
    if (baseUrl) init.baseURL = std::string(*baseUrl);
    return create(init, options);
}

Result<UrlPattern> UrlPattern::create(const Init& init, Options options) {
    PENSLY_TRY_ASSIGN(auto processed, processInit(init, InitType::Pattern, Init{}));
    Init& p = processed;
    for (auto* slot : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname,
                       &p.search, &p.hash})
        if (!*slot) *slot = "*";
    if (isSpecialScheme(*p.protocol)) {
        auto defaultPort = url::defaultPort(*p.protocol);
        if (defaultPort && *p.port == std::to_string(*defaultPort)) p.port = "";
    }
    auto impl = std::make_shared<Impl>();
    auto compileInto = [](Component& into, const std::string& input, EncodingCallback encode,
                          const CompileOptions& o) -> Result<void> {
        PENSLY_TRY_ASSIGN(auto c, compileComponent(input, encode, o));
        into = std::move(c);
        return ok();
    };
    PENSLY_TRY(compileInto(impl->protocol, *p.protocol, canonicalizeProtocol, kDefaultOptions));
    PENSLY_TRY(compileInto(impl->username, *p.username, canonicalizeUsername, kDefaultOptions));
    PENSLY_TRY(compileInto(impl->password, *p.password, canonicalizePassword, kDefaultOptions));
    PENSLY_TRY(compileInto(impl->hostname, *p.hostname,
                           hostnamePatternIsIpv6(*p.hostname) ? canonicalizeIpv6Hostname
                                                              : canonicalizeHostname,
                           kHostnameOptions));
    PENSLY_TRY(compileInto(impl->port, *p.port, canonicalizePort, kDefaultOptions));
    CompileOptions compileOptions = kDefaultOptions;
    compileOptions.ignoreCase = options.ignoreCase;
    if (protocolComponentMatchesSpecialScheme(impl->protocol)) {
        CompileOptions pathOptions = kPathnameOptions;
        pathOptions.ignoreCase = options.ignoreCase;
        PENSLY_TRY(compileInto(impl->pathname, *p.pathname, canonicalizePathname, pathOptions));
    } else {
        PENSLY_TRY(
            compileInto(impl->pathname, *p.pathname, canonicalizeOpaquePathname, compileOptions));
    }
    PENSLY_TRY(compileInto(impl->search, *p.search, canonicalizeSearch, compileOptions));
    PENSLY_TRY(compileInto(impl->hash, *p.hash, canonicalizeHash, compileOptions));
    return UrlPattern(std::move(impl));
}

const std::string& UrlPattern::protocol() const {
    return impl_->protocol.patternString;
}
const std::string& UrlPattern::username() const {
    return impl_->username.patternString;
}
const std::string& UrlPattern::password() const {
    return impl_->password.patternString;
}
const std::string& UrlPattern::hostname() const {
    return impl_->hostname.patternString;
}
const std::string& UrlPattern::port() const {
    return impl_->port.patternString;
}
const std::string& UrlPattern::pathname() const {
    return impl_->pathname.patternString;
}
const std::string& UrlPattern::search() const {
    return impl_->search.patternString;
}
const std::string& UrlPattern::hash() const {
    return impl_->hash.patternString;
}

bool UrlPattern::hasRegExpGroups() const {
    const Impl& i = *impl_;
    for (const Component* c : {&i.protocol, &i.username, &i.password, &i.hostname, &i.port,
                               &i.pathname, &i.search, &i.hash})
        if (c->hasRegExpGroups) return true;
    return false;
}

Result<std::optional<MatchResult>>
UrlPattern::match(const Input& input, std::optional<std::string_view> baseUrl) const {
    // The eight component values to match, in the order of `Impl`.
    std::array<std::string, 8> values;
    MatchResult result;
    result.inputs.push_back(input);
    if (const Init* init = std::get_if<Init>(&input)) {
        if (baseUrl) return fail("a base URL cannot be given with a URLPatternInit input");
        Init defaults{"", "", "", "", "", "", "", "", std::nullopt};
        auto applied = processInit(*init, InitType::Url, defaults);
        if (!applied) return std::optional<MatchResult>{};
        values = {*applied->protocol, *applied->username, *applied->password, *applied->hostname,
                  *applied->port,     *applied->pathname, *applied->search,   *applied->hash};
    } else {
        const std::string& text = std::get<std::string>(input);
        std::optional<url::Url> base;
        if (baseUrl) {
            auto parsed = url::parse(*baseUrl);
            if (!parsed) return std::optional<MatchResult>{};
            base = std::move(*parsed);
            result.inputs.emplace_back(std::string(*baseUrl));
        }
        auto parsed = url::parse(text, base ? &*base : nullptr);
        if (!parsed) return std::optional<MatchResult>{};
        const url::Url& u = *parsed;
        values = {u.scheme,
                  u.username,
                  u.password,
                  u.host.value_or(""),
                  u.port ? std::to_string(*u.port) : std::string(),
                  u.pathname(),
                  u.query.value_or(""),
                  u.fragment.value_or("")};
    }
    const Impl& i = *impl_;
    const std::array<const Component*, 8> components{&i.protocol, &i.username, &i.password,
                                                     &i.hostname, &i.port,     &i.pathname,
                                                     &i.search,   &i.hash};
    const std::array<ComponentResult*, 8> outs{&result.protocol, &result.username, &result.password,
                                               &result.hostname, &result.port,     &result.pathname,
                                               &result.search,   &result.hash};
    for (std::size_t k = 0; k < components.size(); ++k) {
        PENSLY_TRY_ASSIGN(auto groups, execComponent(*components[k], values[k]));
        if (!groups) return std::optional<MatchResult>{};
        outs[k]->input = values[k];
        for (std::size_t g = 0; g < components[k]->groupNames.size(); ++g)
            outs[k]->groups.emplace_back(components[k]->groupNames[g], std::move((*groups)[g]));
    }
    return std::optional<MatchResult>(std::move(result));
}

Result<std::optional<MatchResult>> UrlPattern::exec(std::string_view input,
                                                    std::optional<std::string_view> baseUrl) const {
    return match(Input(std::string(input)), baseUrl);
}

Result<std::optional<MatchResult>> UrlPattern::exec(const Init& input) const {
    return match(Input(input), std::nullopt);
}

Result<bool> UrlPattern::test(std::string_view input,
                              std::optional<std::string_view> baseUrl) const {
    PENSLY_TRY_ASSIGN(auto r, exec(input, baseUrl));
    return r.has_value();
}

Result<bool> UrlPattern::test(const Init& input) const {
    PENSLY_TRY_ASSIGN(auto r, exec(input));
    return r.has_value();
}

// --- the product's remote patterns -----------------------------------------

Result<UrlPattern> compileRemotePattern(std::string_view constructorString) {
    PENSLY_TRY_ASSIGN(auto init, parseConstructorString(constructorString));
    if (!init.protocol)
        return fail("remote URL pattern '" + std::string(constructorString) +
                    "' does not name a scheme");
    if (!init.search || init.search->empty()) init.search = "*";
    if (!init.hash || init.hash->empty()) init.hash = "*";
    if (!init.pathname || init.pathname->empty() || init.pathname == "/") init.pathname = "*";
    return UrlPattern::create(init);
}

bool acceptsUrl(const UrlPattern& pattern, std::string_view url) {
    auto r = pattern.test(url);
    return r && *r;
}

} // namespace pensly::urlpattern
