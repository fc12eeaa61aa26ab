#pragma once
#include <string_view>

namespace pensly {

// Compares two secrets in time that depends only on their lengths.
bool constantTimeEquals(std::string_view a, std::string_view b);

} // namespace pensly
