/*
 * Draws up to 256 bytes from getentropy in a single call and, on failure, reports the system error
 * text with its number.
 */
#include "base/entropy.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace pensly {

Result<void> fillRandom(std::span<std::uint8_t> out) {
    if (out.size() > 256) return fail("at most 256 random bytes can be drawn at once");
    if (getentropy(out.data(), out.size()) != 0) {
        int err = errno;
        return fail(fmt::format("{} (os error {})", std::strerror(err), err));
    }
    return ok();
}

} // namespace pensly
