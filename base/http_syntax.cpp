/*
 * Checks HTTP syntax byte by byte: a token is a non-empty run of tchars.
 */
#include "base/http_syntax.h"

namespace pensly::http {
namespace {

bool isTchar(char c) {
    if (ascii::isAlnum(c)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

} // namespace

bool isToken(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!isTchar(c)) return false;
    return true;
}

bool isFieldValue(std::string_view text) {
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // Control bytes other than tab, and DEL, are refused; bytes from 0x80 up pass.
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

bool isAsciiFieldValue(std::string_view text) {
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // Unlike isFieldValue, this also refuses every byte above 0x7E.
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

} // namespace pensly::http
