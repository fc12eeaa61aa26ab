// URL patterns: the constructor string parser, which splits a pattern
// written as one string ("https://*.example.com/:path*") into components.
#include "base/urlpattern_internal.h"

#include "base/utf8.h"

namespace pensly::urlpattern {
namespace detail {
namespace {

// The states follow URL order. Init and Authority hold no component of their own.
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

// Walks the lenient token list once. componentStart_ marks the first token of the current
// component. When a delimiter token is found, changeState stores the text from there up to the
// current token into result_. Init and Authority only scan ahead for a delimiter and then rewind
// to componentStart_, so the same tokens are scanned again in the state they choose.
class ConstructorStringParser {
public:
    // Kept as code points because Token::index counts code points; makeComponentString slices this
    // string.
    explicit ConstructorStringParser(std::string_view input) : input_(utf8::decode(input)) {}

    Result<Init> run() {
        // The lenient policy turns stray characters into InvalidChar tokens, which
        // isNonSpecialPatternChar still treats as delimiters.
        PENSLY_TRY_ASSIGN(auto tokens, tokenize(input_, Policy::Lenient));
        tokens_ = std::move(tokens);
        while (tokenIndex_ < tokens_.size()) {
            // Reset to 1 on each pass. changeState and rewind set it to 0 because they have
            // already moved tokenIndex_ themselves.
            tokenIncrement_ = 1;
            if (tokens_[tokenIndex_].type == TokenType::End) {
                // Reaching End while still in Init means no protocol ':' was seen. The scan
                // restarts at the beginning and the first token picks the component: "#x" gives
                // hash and "?x" gives search (each skipping its prefix); anything else gives
                // pathname with skip 0.
                if (state_ == ParserState::Init) {
                    rewind();
                    if (isHashPrefix())
                        changeState(ParserState::Hash, 1);
                    else if (isSearchPrefix())
                        changeState(ParserState::Search, 1);
                    else
                        changeState(ParserState::Pathname, 0);
                    // tokenIncrement_ is 0 here, so the next pass rescans from componentStart_ in
                    // the new state.
                    tokenIndex_ += tokenIncrement_;
                    continue;
                }
                // Reaching End in Authority means no '@', '/', '?' or '#' was found, so the rest
                // is rescanned as hostname.
                if (state_ == ParserState::Authority) {
                    rewindAndSetState(ParserState::Hostname);
                    tokenIndex_ += tokenIncrement_;
                    continue;
                }
                // In any other state, End stores the open component through changeState and stops
                // the loop.
                changeState(ParserState::Done, 0);
                break;
            }
            // Tokens inside {...} are skipped, so delimiters within a group do not split
            // components. The closing token decrements groupDepth_ and then reaches the switch,
            // where no predicate matches a Close token.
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
            // The first ':' found from Init means the string has a protocol, so parsing restarts
            // from the beginning in the Protocol state.
            case ParserState::Init:
                if (isProtocolSuffix()) rewindAndSetState(ParserState::Protocol);
                break;
            case ParserState::Protocol:
                // A "//" after ':' leads to Authority, skipping three tokens. A special-scheme
                // protocol without slashes also goes to Authority, skipping only ':'. Otherwise
                // the rest is a pathname, so "data:text" gives pathname "text".
                if (isProtocolSuffix()) {
                    // Compiles the protocol text as a pattern and asks whether it matches a
                    // special scheme. The flag also decides the implied pathname "/".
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
                // An '@' found first means userinfo is present, so the authority is rescanned from
                // its start as Username. A '/', '?' or '#' found first means there is no userinfo,
                // and it is rescanned as Hostname.
                if (isIdentityTerminator())
                    rewindAndSetState(ParserState::Username);
                else if (isPathnameStart() || isSearchPrefix() || isHashPrefix())
                    rewindAndSetState(ParserState::Hostname);
                break;
            case ParserState::Username:
                // In "u:p@h", the first ':' ends the username and the '@' ends the password.
                if (isPasswordPrefix())
                    changeState(ParserState::Password, 1);
                else if (isIdentityTerminator())
                    changeState(ParserState::Hostname, 1);
                break;
            case ParserState::Password:
                if (isIdentityTerminator()) changeState(ParserState::Hostname, 1);
                break;
            case ParserState::Hostname:
                // Brackets are counted so that the colons in "[::1]" never start a port; ':'
                // starts a port only at depth 0.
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
                // A pathname start uses skip 0 so the '/' stays in the path; '?' and '#' are
                // skipped.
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
        // When a hostname was found but no port, the port becomes an explicit empty string instead
        // of staying unset.
        if (result_.hostname && !result_.port) result_.port = "";
        return std::move(result_);
    }

private:
    std::u32string input_;
    std::vector<Token> tokens_;
    Init result_;
    // Token index where the current component begins; it is reset by changeState and used as the
    // target of rewind.
    std::size_t componentStart_ = 0;
    std::size_t tokenIndex_ = 0;
    std::size_t tokenIncrement_ = 1;
    std::size_t groupDepth_ = 0;
    // Signed, so an unmatched ']' drives it below zero, and ':' then no longer counts as a port
    // prefix.
    int hostnameIpv6BracketDepth_ = 0;
    bool protocolMatchesSpecialScheme_ = false;
    ParserState state_ = ParserState::Init;

    // Init, Authority and Done have no slot, so changeState stores nothing when leaving them.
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
        // The next component starts after the skipped delimiter tokens. tokenIncrement_ is 0
        // because tokenIndex_ has already been advanced.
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

    // Indices past the end return the final token, which tokenize always makes End. Lookahead such
    // as nextIsAuthoritySlashes at the end of input therefore compares against End instead of
    // indexing past the vector.
    const Token& safeToken(std::size_t index) const {
        if (index < tokens_.size()) return tokens_[index];
        return tokens_.back();
    }

    // The token's value must be exactly that one code point, and only Char, EscapedChar and
    // InvalidChar tokens qualify. Name or Regexp tokens, such as ":port", therefore never act as
    // delimiters.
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
    // A '?' of any other token type starts the search unless it directly follows a name, regexp,
    // group close or asterisk; there it acts as that token's modifier. So in "/:id?" the '?' stays
    // a modifier, and a '?' that opens the input always starts the search.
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

    // Slices input_ from the code-point index of the component's first token up to the current
    // token's index. If componentStart_ is past the end, the End token's index is used, and end <
    // start gives an empty string.
    std::string makeComponentString() const {
        const Token& token = tokens_[tokenIndex_];
        std::size_t start = safeToken(componentStart_).index;
        std::size_t end = token.index;
        if (end < start) return std::string();
        return utf8::encode(std::u32string_view(input_).substr(start, end - start));
    }

    // Only ever sets the flag to true; nothing in this class resets it.
    Result<void> computeProtocolMatchesSpecialSchemeFlag() {
        PENSLY_TRY_ASSIGN(auto component, compileComponent(makeComponentString(),
                                                           canonicalizeProtocol, kDefaultOptions));
        if (protocolComponentMatchesSpecialScheme(component)) protocolMatchesSpecialScheme_ = true;
        return ok();
    }
};

} // namespace
} // namespace detail

// A fresh parser is built for each call because its state is consumed by run().
Result<Init> parseConstructorString(std::string_view input) {
    return detail::ConstructorStringParser(input).run();
}

} // namespace pensly::urlpattern
