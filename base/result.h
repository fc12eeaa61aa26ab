#pragma once
// Errors are values: every fallible function returns Result<T>. The message is
// the text a page (or the user, for start-up failures) will see.
#include <expected>
#include <string>
#include <utility>

namespace pensly {

struct Error {
    std::string message;
};

template <class T> using Result = std::expected<T, Error>;

// Shorthand for the error branch: `return fail("text");`
inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}

// Result<void> success value.
inline Result<void> ok() { return {}; }

} // namespace pensly
