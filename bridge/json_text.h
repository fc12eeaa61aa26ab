#pragma once
// JSON and text helpers shared by the bridge. Nothing here throws: page input
// is hostile, so every failure becomes an Error value with a readable text.
#include "base/result.h"
#include "platform/types.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pensly::bridge {

// Deepest nesting a page may send; nlohmann's writer recurses, so a deeper
// value could exhaust the stack later on.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Refuses text nested deeper than kMaxJsonDepth ("recursion limit exceeded")
// without parsing it. Every reader of outside JSON calls this first, because
// copying, comparing or writing a parsed value recurses once per level.
Result<void> checkJsonDepth(std::string_view text);

// Parses JSON text; the error is the reader's message (with line and column).
Result<nlohmann::json> parseJson(std::string_view text);

// Serialises without throwing: invalid UTF-8 in strings becomes U+FFFD.
std::string dumpJson(const nlohmann::json& value);
// The same with every non-ASCII character escaped, for text placed into
// script source.
std::string dumpJsonAscii(const nlohmann::json& value);

// How the JSON reader names a value of the wrong form: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
std::string describeUnexpected(const nlohmann::json& value);

// Replaces invalid UTF-8 sequences with U+FFFD (maximal subparts, as the
// Encoding Standard's decoder does).
std::string utf8Lossy(std::string_view bytes);

// Compares two secrets in time that depends only on their lengths.
bool constantTimeEquals(std::string_view a, std::string_view b);

// Header values that count as text: printable ASCII and tabs.
bool isHeaderText(std::string_view value);
// RFC 9110 token characters (header names, media type parts).
bool isToken(std::string_view value);

// First header of that name (ASCII case-insensitive), or nullptr.
const std::string* findHeader(const platform::Headers& headers, std::string_view name);

// A decimal unsigned 32-bit number made only of ASCII digits.
std::optional<std::uint32_t> parseU32Decimal(std::string_view text);

} // namespace pensly::bridge
