#pragma once
// The reason phrases of HTTP status codes and the download's status error.
#include <optional>
#include <string>
#include <string_view>

namespace pensly::update {

// The standard reason phrase of an HTTP status code, or nullopt.
std::optional<std::string_view> reasonPhrase(unsigned status);

// "`Download request failed with status: 404 Not Found`"; an unknown code
// reads "<code> <unknown status code>".
std::string downloadStatusError(unsigned status);

} // namespace pensly::update
