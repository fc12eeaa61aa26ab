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
inline Result<void> ok() {
    return {};
}

} // namespace pensly

// Passing an error up unchanged. Plain statements rather than statement
// expressions, so the code stays standard C++ (and -Wpedantic quiet).
//
//   PENSLY_TRY(step());                          // Result<anything>: value dropped
//   PENSLY_TRY_ASSIGN(auto n, parseNumber(s));   // declares n = *parseNumber(s)
//   PENSLY_TRY_ASSIGN(out.name, readName(j));    // or assigns to an existing object
//
// The enclosing function may return any Result<U>. PENSLY_TRY_ASSIGN expands
// to several statements: use it at block level, never as the body of an
// unbraced if/for, and at most once per line.
#define PENSLY_TRY(...)                                                                            \
    do {                                                                                           \
        auto&& pensly_try_result_ = (__VA_ARGS__);                                                 \
        if (!pensly_try_result_) return ::std::unexpected(pensly_try_result_.error());             \
    } while (0)

#define PENSLY_TRY_CONCAT_(a, b) a##b
#define PENSLY_TRY_NAME_(line) PENSLY_TRY_CONCAT_(pensly_try_result_, line)
#define PENSLY_TRY_ASSIGN(target, ...)                                                             \
    PENSLY_TRY_ASSIGN_(target, PENSLY_TRY_NAME_(__LINE__), __VA_ARGS__)
#define PENSLY_TRY_ASSIGN_(target, tmp, ...)                                                       \
    auto tmp = (__VA_ARGS__);                                                                      \
    if (!tmp) return ::std::unexpected(::std::move(tmp).error());                                  \
    target = ::std::move(*tmp)
