#pragma once
// What the check and the download share of HTTP headers: request headers as
// they send them and the Content-Length reader.
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pensly::update {

struct HttpHeader {
    std::string name; // lower case
    std::string value;
};

// Token characters only, non-empty; returns the name in lower case.
// Failure: "invalid HTTP header name".
Result<std::string> checkHeaderName(std::string_view name);

// Every byte a tab or at least 0x20 and not 0x7F.
// Failure: "failed to parse header value".
Result<void> checkHeaderValue(std::string_view value);

// Name first, then value.
Result<HttpHeader> makeHeader(std::string_view name, std::string_view value);

// Replaces the value of an existing header of the same name in place, else appends.
void setHeader(std::vector<HttpHeader>& headers, HttpHeader header);

bool hasHeader(const std::vector<HttpHeader>& headers, std::string_view name);

// "Content-Length" as an unsigned 64-bit number ("+" allowed), else nullopt.
std::optional<std::uint64_t> parseContentLength(std::string_view value);

} // namespace pensly::update
