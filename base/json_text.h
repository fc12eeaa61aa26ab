#pragma once
// JSON for the whole shell. Nothing here throws: page input and feeds are
// hostile, so every failure becomes an Error value with a readable text.
#include "base/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace pensly {

// Deepest nesting outside input may have; nlohmann's writer recurses, so a
// deeper value could exhaust the stack later on.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Refuses text nested deeper than kMaxJsonDepth ("recursion limit exceeded")
// without parsing it. Every reader of outside JSON calls this first, because
// copying, comparing or writing a parsed value recurses once per level.
Result<void> checkJsonDepth(std::string_view text);

// Parses JSON text; the error is the reader's message (with line and column).
Result<nlohmann::json> parseJson(std::string_view text);

// Serialises without throwing: invalid UTF-8 in strings becomes U+FFFD.
std::string dumpJson(const nlohmann::json& value);
// The same for members kept in insertion order.
std::string dumpOrderedJson(const nlohmann::ordered_json& value);
// The same with every non-ASCII character escaped, for text placed into
// script source.
std::string dumpJsonAscii(const nlohmann::json& value);

// How a reader names a value of the wrong form in "invalid type" messages:
// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string describeJson(const nlohmann::json& value);
// "invalid type: <describeJson(value)>, expected <expected>".
std::string invalidTypeText(const nlohmann::json& value, std::string_view expected);

} // namespace pensly
