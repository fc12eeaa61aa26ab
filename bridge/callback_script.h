#pragma once
// The scripts that answer a call in the page when no scheme response can
// carry the reply: "window.__PENSLY_BRIDGE__.runCallback(<id>, <value>)",
// evaluated in the webview. The message transport answers with them, and
// channels inline small messages with the same value texts.
#include "bridge/reply.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pensly::bridge {

// Replies larger than this (JSON object or array text) go through the
// page's JSON parser instead of being inlined as a script literal.
inline constexpr std::size_t kInlineReplyLimit = 10240;
// Longest escaped text handed to JSON.parse as one string literal.
inline constexpr std::size_t kMaxStringLiteral = 1073741821;

// The script for a reply: success runs `callback`, errors run `error`, raw
// bodies become arrays of bytes.
std::string messageReplyScript(std::uint32_t callback, std::uint32_t error, const Reply& reply);

// The same for a small call, with the values a scheme reply gives the page:
// JSON objects and arrays through JSON.parse whatever their size (a literal
// would make a "__proto__" member the prototype), raw bodies as an
// ArrayBuffer.
std::string smallReplyScript(std::uint32_t callback, std::uint32_t error, const Reply& reply);

// runCallback(id, <json>) with the size rule above applied to `json`
// (objects and arrays longer than `inlineLimit` through JSON.parse).
std::string runCallbackScript(std::uint32_t id, std::string_view json,
                              std::size_t inlineLimit = kInlineReplyLimit);

// The JSON array text of a byte string ("[1,2,3]").
std::string byteArrayJson(const std::vector<std::uint8_t>& bytes);

} // namespace pensly::bridge
