/*
 * Validates HTTP header names and values, keeps a request's header list, and parses
 * Content-Length. makeHeader lower-cases the name, so setHeader and hasHeader can match headers
 * made through it by plain string equality, and setHeader overwrites a matching entry instead of
 * adding a second one.
 */
#include "update/http_headers.h"

#include "base/ascii.h"
#include "base/http_syntax.h"

#include <fmt/format.h>

namespace pensly::update {

Result<std::string> checkHeaderName(std::string_view name) {
    if (!http::isToken(name)) return fail("invalid HTTP header name");
    return ascii::lower(name);
}

Result<void> checkHeaderValue(std::string_view value) {
    if (!http::isFieldValue(value)) return fail("failed to parse header value");
    return ok();
}

Result<HttpHeader> makeHeader(std::string_view name, std::string_view value) {
    PENSLY_TRY_ASSIGN(auto n, checkHeaderName(name));
    PENSLY_TRY(checkHeaderValue(value));
    return HttpHeader{std::move(n), std::string(value)};
}

void setHeader(std::vector<HttpHeader>& headers, HttpHeader header) {
    for (auto& h : headers) {
        if (h.name == header.name) {
            h.value = std::move(header.value);
            return;
        }
    }
    headers.push_back(std::move(header));
}

bool hasHeader(const std::vector<HttpHeader>& headers, std::string_view name) {
    auto lower = checkHeaderName(name);
    // A name that is not a valid token cannot be in the list, so it reads as absent.
    if (!lower) return false;
    for (const auto& h : headers)
        if (h.name == *lower) return true;
    return false;
}

std::optional<std::uint64_t> parseContentLength(std::string_view value) {
    if (!http::isAsciiFieldValue(value)) return std::nullopt;
    // One leading plus is dropped; an empty or "+"-only value then fails.
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char ch : value) {
        if (ch < '0' || ch > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(ch - '0');
        // Checks for overflow before multiplying: for "18446744073709551616" the last step has n =
        // 1844674407370955161, above (UINT64_MAX - 6) / 10 = 1844674407370955160, so the result is
        // nullopt.
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

} // namespace pensly::update
