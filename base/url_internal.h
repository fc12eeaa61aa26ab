#pragma once
// What the URL files share and nothing else uses: percent-encoding of one
// code point, the host parser and the path serialization.
#include "base/result.h"
#include "base/url.h"

#include <string>
#include <string_view>

namespace pensly::url::detail {

// "%XX" with upper-case hex digits.
void appendPercentByte(std::string& out, unsigned char b);
// UTF-8 percent-encodes one code point with `set`.
void appendEncoded(std::string& out, char32_t c, EncodeSet set);

// The host parser; returns the serialized host.
Result<std::string> parseHost(std::string_view in, bool isOpaque);

// The URL path serializer.
std::string pathSerialization(const Url& u);

} // namespace pensly::url::detail
