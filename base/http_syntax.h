#pragma once
// The character rules of HTTP header fields (RFC 9110), in one place for
// the bridge's requests and the updater's client.
#include "base/ascii.h"

#include <string>
#include <string_view>

namespace pensly::http {

// token = 1*tchar: header names, media type parts, parameter names.
bool isToken(std::string_view text);
// A field value as a client may send it: no control characters but tab,
// no DEL; bytes from 0x80 up (obs-text) pass.
bool isFieldValue(std::string_view text);
// A field value that is printable ASCII and tabs only.
bool isAsciiFieldValue(std::string_view text);

// The value of the first header of that name (ASCII case-insensitive) in a
// list of name/value pairs, or nullptr.
template <class Headers>
const std::string* findHeader(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (ascii::equalsIgnoreCase(key, name)) return &value;
    return nullptr;
}

} // namespace pensly::http
