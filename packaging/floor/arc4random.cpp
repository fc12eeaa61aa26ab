// The C++ runtime linked into the release (std::random_device) calls
// arc4random, which the C library has only since 2.36. This copy, private to
// the program, keeps the release's floor at the C library 2.35
// (cmake/Portable.cmake). Same contract: 32 bits from the kernel's random
// source, never a failure.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/random.h>

extern "C" __attribute__((visibility("hidden"))) std::uint32_t arc4random() noexcept {
    std::uint32_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t got = 0;
    while (got < sizeof value) {
        ssize_t n = getrandom(bytes + got, sizeof value - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            __builtin_trap();
    }
    return value;
}
