#pragma once
// The parts of URL pattern compilation, one algorithm of the URL Pattern
// Standard per file (with the standard's names, so that a reader can check
// one against the other):
//   urlpattern_tokenizer.cpp           tokenizing a pattern string
//   urlpattern_pattern_parser.cpp      parsing a pattern string into parts and
//                                      generating its regular expression and
//                                      its normalised pattern string
//   urlpattern_constructor_string.cpp  splitting a constructor string into
//                                      components
//   urlpattern_canonicalize.cpp        canonicalising component values and
//                                      processing a URLPatternInit
//   urlpattern_regexp_translation.cpp  rewriting the ECMAScript expressions
//                                      for PCRE2
//   urlpattern_regexp.cpp              the one place that calls PCRE2
//   urlpattern.cpp                     compiling components and matching
// Private to base/: nothing outside these files includes this header.
#include "base/result.h"
#include "base/urlpattern.h"
#include "base/urlpattern_regexp.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pensly::urlpattern::detail {

// "is a valid name code point": ECMAScript IdentifierStart / IdentifierPart.
bool isValidNameCodePoint(char32_t c, bool first);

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

// "tokenize": the tokens of `input`, ending with an End token. The strict
// policy fails on an invalid character; the lenient one makes it a token.
Result<std::vector<Token>> tokenize(const std::u32string& input, Policy policy);

// --- pattern parser ----------------------------------------------------------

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

inline const CompileOptions kDefaultOptions{"", "", false};
inline const CompileOptions kHostnameOptions{".", "", false};
inline const CompileOptions kPathnameOptions{"/", "/", false};

using EncodingCallback = Result<std::string> (*)(std::string_view);

std::string escapePatternString(std::string_view input);

// "parse a pattern string"
Result<std::vector<Part>> parsePatternString(std::string_view input, const CompileOptions& options,
                                             EncodingCallback encode);
// "generate a regular expression and name list"
std::pair<std::string, std::vector<std::string>>
generateRegularExpression(const std::vector<Part>& parts, const CompileOptions& options);
// "generate a pattern string"
std::string generatePatternString(const std::vector<Part>& parts, const CompileOptions& options);

// --- compiled components -----------------------------------------------------

struct Component {
    std::string patternString;
    std::string regularExpression; // ECMAScript source, as the standard generates it
    std::vector<std::string> groupNames;
    bool hasRegExpGroups = false;
    RegExp regexp; // its PCRE2 translation
};

// "compile a component"
Result<Component> compileComponent(std::string_view input, EncodingCallback encode,
                                   const CompileOptions& options);
bool protocolComponentMatchesSpecialScheme(const Component& protocol);

// --- canonicalisation and URLPatternInit processing -------------------------

bool isSpecialScheme(std::string_view s);

Result<std::string> canonicalizeProtocol(std::string_view value);
Result<std::string> canonicalizeUsername(std::string_view value);
Result<std::string> canonicalizePassword(std::string_view value);
Result<std::string> canonicalizeHostname(std::string_view value);
Result<std::string> canonicalizeIpv6Hostname(std::string_view value);
Result<std::string> canonicalizePort(std::string_view value);
Result<std::string> canonicalizePathname(std::string_view value);
Result<std::string> canonicalizeOpaquePathname(std::string_view value);
Result<std::string> canonicalizeSearch(std::string_view value);
Result<std::string> canonicalizeHash(std::string_view value);

// Whether a hostname pattern is an IPv6 address (it gets its own canonicaliser).
bool hostnamePatternIsIpv6(std::string_view input);

enum class InitType { Pattern, Url };

// "process a URLPatternInit". `defaults` carries the values the caller passes
// for the eight components (nullopt for null).
Result<Init> processInit(const Init& init, InitType type, const Init& defaults);

} // namespace pensly::urlpattern::detail
