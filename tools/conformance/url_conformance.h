#pragma once
// The URL conformance data of web-platform-tests run against base/url,
// shared by the url-wpt runner and the unit tests. Two kinds of file: the
// parser table (objects with "input", "base" and the expected getters, or
// "failure") and the IDNA table (objects with "input" and "output", null
// meaning failure).
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace pensly::conformance {

using nlohmann::json;

// Problems found in one parser-table case; empty when it passes.
std::vector<std::string> checkUrlCase(const json& t);

// An IDNA-table case is checked the way the URL standard's own tests use it:
// as the host of "https://<input>/x", and through the host and hostname
// setters of "https://x/x" (which keep "x" when the input is rejected).
// Problems found; empty when it passes.
std::vector<std::string> checkToAsciiCase(const json& t);

// Whether a data file is the IDNA table (its first case object has "output").
bool isToAsciiTable(const json& data);

// A JSON value on one line, invalid UTF-8 replaced.
std::string quoteJson(const json& j);

} // namespace pensly::conformance
