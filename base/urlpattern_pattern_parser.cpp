// URL patterns: the pattern parser, and the regular expression and pattern
// string generated from its parts.
#include "base/urlpattern_internal.h"

#include "base/utf8.h"

namespace pensly::urlpattern::detail {

namespace {

// Compared by value in addPart to classify a part as a full wildcard.
constexpr std::string_view kFullWildcardRegexp = ".*";

// Backslash-escapes regexp metacharacters, including '/'; for example, "a.b/c" becomes "a\.b\/c".
// It works byte by byte, and since every listed character is ASCII, UTF-8 sequences pass through
// unchanged.
std::string escapeRegexpString(std::string_view input) {
    std::string result;
    for (char c : input) {
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos)
            result.push_back('\\');
        result.push_back(c);
    }
    return result;
}

} // namespace

// Escapes pattern syntax so the text reads back literally; for example, "a:b*" becomes "a\:b\*".
std::string escapePatternString(std::string_view input) {
    std::string result;
    for (char c : input) {
        if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos)
            result.push_back('\\');
        result.push_back(c);
    }
    return result;
}

namespace {

// With the "/" delimiter this gives "[^\/]+?". The string is rebuilt on each call, and addPart
// compares regexp values against it.
std::string segmentWildcardRegexp(const CompileOptions& options) {
    return "[^" + escapeRegexpString(options.delimiter) + "]+?";
}

// None maps to an empty string so the result can always be appended.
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

// Consumes tokens from left to right. Plain text collects in pendingFixedValue_ and is flushed as
// a single FixedText part before any group part is added, so adjacent characters merge.
// nextNumericName_ numbers the unnamed groups.
class PatternParser {
public:
    // options_ is stored as a reference, so the CompileOptions passed in must outlive the parser.
    PatternParser(std::vector<Token> tokens, EncodingCallback encode, const CompileOptions& options)
        : tokens_(std::move(tokens)), encode_(encode),
          segmentWildcardRegexp_(segmentWildcardRegexp(options)), options_(options) {}

    Result<std::vector<Part>> run() {
        while (index_ < tokens_.size()) {
            // A Char immediately before a name or regexp, such as the "/" in "/:id", is taken as
            // the candidate prefix.
            const Token* charToken = tryConsume(TokenType::Char);
            const Token* nameToken = tryConsume(TokenType::Name);
            const Token* regexpOrWildcardToken = tryConsumeRegexpOrWildcard(nameToken);
            if (nameToken || regexpOrWildcardToken) {
                std::string prefix;
                if (charToken) prefix = utf8::encode(charToken->value);
                // Only a character equal to options.prefix stays a prefix. With hostname options
                // (empty prefix), the "." in ".:sub" becomes fixed text.
                if (!prefix.empty() && prefix != options_.prefix) {
                    pendingFixedValue_ += prefix;
                    prefix.clear();
                }
                PENSLY_TRY(maybeAddPartFromPendingFixedValue());
                const Token* modifierToken = tryConsumeModifier();
                PENSLY_TRY(addPart(prefix, nameToken, regexpOrWildcardToken, "", modifierToken));
                continue;
            }
            // A Char not followed by a group, or an EscapedChar, joins the pending literal.
            const Token* fixedToken = charToken;
            if (!fixedToken) fixedToken = tryConsume(TokenType::EscapedChar);
            if (fixedToken) {
                pendingFixedValue_ += utf8::encode(fixedToken->value);
                continue;
            }
            // For a group written as "{text :name(re) text}", the text before the name becomes the
            // prefix and the text after it the suffix. A missing Close fails.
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
            // Anything left must be End. The pending literal is flushed first, and any other token
            // is reported with its code-point position.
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

    // Advances only on a match. The returned pointer stays valid because tokens_ is never modified
    // after construction.
    const Token* tryConsume(TokenType type) {
        if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
        return &tokens_[index_++];
    }
    const Token* tryConsumeModifier() {
        if (const Token* t = tryConsume(TokenType::OtherModifier)) return t;
        return tryConsume(TokenType::Asterisk);
    }
    // '*' is a wildcard only when no name precedes it. So ":p*" is name p with ZeroOrMore, while
    // "*" alone is a full wildcard.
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

    // The literal is encoded through the callback before it is stored; an encoding failure aborts
    // the parse.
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
            // '?' maps to Optional and '*' to ZeroOrMore; any other modifier token maps to
            // OneOrMore.
            char32_t m = modifierToken->value[0];
            modifier = m == '?'   ? Modifier::Optional
                       : m == '*' ? Modifier::ZeroOrMore
                                  : Modifier::OneOrMore;
        }
        // A text-only group with no modifier, such as "{abc}", merges into the pending literal as
        // if it were not grouped.
        if (!nameToken && !regexpOrWildcardToken && modifier == Modifier::None) {
            pendingFixedValue_ += prefix;
            return ok();
        }
        PENSLY_TRY(maybeAddPartFromPendingFixedValue());
        // A text-only group with a modifier, such as "{abc}?", becomes a FixedText part carrying
        // that modifier. "{}?" adds nothing.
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
        // A regexp identical to a wildcard's is stored as that wildcard type. For example,
        // ":id([^\/]+?)" with the "/" delimiter becomes a SegmentWildcard with an empty value.
        if (regexpValue == segmentWildcardRegexp_) {
            type = PartType::SegmentWildcard;
            regexpValue.clear();
        } else if (regexpValue == kFullWildcardRegexp) {
            type = PartType::FullWildcard;
            regexpValue.clear();
        }
        // Unnamed groups are named "0", "1", and so on, in order. A repeated name among the
        // earlier parts, as in "/:a/:a", fails.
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

} // namespace

// Uses the strict policy, so an invalid character fails here instead of becoming a token.
Result<std::vector<Part>> parsePatternString(std::string_view input, const CompileOptions& options,
                                             EncodingCallback encode) {
    std::u32string cps = utf8::decode(input);
    PENSLY_TRY_ASSIGN(auto tokens, tokenize(cps, Policy::Strict));
    return PatternParser(std::move(tokens), encode, options).run();
}

// "generate a regular expression and name list"
std::pair<std::string, std::vector<std::string>>
generateRegularExpression(const std::vector<Part>& parts, const CompileOptions& options) {
    // The result is anchored at both ends. FixedText with a modifier is wrapped in a non-capturing
    // group so the modifier applies to the whole text.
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
        // Each non-fixed part adds exactly one capturing group and one name, in part order.
        names.push_back(part.name);
        std::string regexpValue = part.value;
        if (part.type == PartType::SegmentWildcard)
            regexpValue = segmentWildcardRegexp(options);
        else if (part.type == PartType::FullWildcard)
            regexpValue = kFullWildcardRegexp;
        const std::string mod(modifierString(part.modifier));
        // Repetition goes inside the capture so the whole run is captured once, for example
        // "((?:[^\/]+?)+)".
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
        // The first occurrence is followed by repeats, each preceded by suffix and prefix, all
        // inside one capture. "/:p+" with pathname options gives
        // "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))"; ZeroOrMore then adds a trailing "?".
        result += "(?:" + prefix + "((?:" + regexpValue + ")(?:" + suffix + prefix +
                  "(?:" + regexpValue + "))*)" + suffix + ")";
        if (part.modifier == Modifier::ZeroOrMore) result += "?";
    }
    result += "$";
    return {result, names};
}

namespace {

char32_t firstCodePoint(std::string_view s) {
    std::u32string cps = utf8::decode(s);
    // Returns 0 for an empty string; callers check for an empty value first.
    return cps.empty() ? 0 : cps.front();
}

} // namespace

// "generate a pattern string"
std::string generatePatternString(const std::vector<Part>& parts, const CompileOptions& options) {
    // Rebuilds a pattern string from parts, adding braces only where reparsing would otherwise
    // read the text differently.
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
        // Names starting with a digit mark unnamed groups, which are printed without ":name".
        const bool customName = !(part.name[0] >= '0' && part.name[0] <= '9');
        // A suffix, or a prefix other than options.prefix, can only be written inside braces.
        bool needsGrouping =
            !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        // A ":name" followed directly by text starting with a name character would absorb that
        // text into the name, and a following unnamed group would become its regexp. Braces
        // prevent both; for example, ":a" then "b" becomes "{:a}b".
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
        // Without braces, the prefix character at the end of the preceding text would be reparsed
        // as this part's prefix. For example, fixed "/" followed by "*" becomes "/{*}".
        if (!needsGrouping && part.prefix.empty() && previous &&
            previous->type == PartType::FixedText && !options.prefix.empty() &&
            previous->value.ends_with(options.prefix))
            needsGrouping = true;
        if (needsGrouping) result += "{";
        result += escapePatternString(part.prefix);
        if (customName) result += ":" + part.name;
        // An unnamed segment wildcard has no short form, so its regexp is written out.
        if (part.type == PartType::Regexp) {
            result += "(" + part.value + ")";
        } else if (part.type == PartType::SegmentWildcard && !customName) {
            result += "(" + segmentWildcardRegexp(options) + ")";
        } else if (part.type == PartType::FullWildcard) {
            // An unnamed full wildcard is written as "*" only where it cannot be read as a
            // modifier of the previous token; otherwise it is written as "(.*)".
            if (!customName &&
                (!previous || previous->type == PartType::FixedText ||
                 previous->modifier != Modifier::None || needsGrouping || !part.prefix.empty()))
                result += "*";
            else
                result += "(" + std::string(kFullWildcardRegexp) + ")";
        }
        // A suffix starting with a name character is escaped with a backslash so it does not
        // extend the name.
        if (part.type == PartType::SegmentWildcard && customName && !part.suffix.empty() &&
            isValidNameCodePoint(firstCodePoint(part.suffix), false))
            result += "\\";
        result += escapePatternString(part.suffix);
        if (needsGrouping) result += "}";
        // The modifier goes after the closing brace so it applies to the whole group.
        result += modifierString(part.modifier);
    }
    return result;
}

} // namespace pensly::urlpattern::detail
