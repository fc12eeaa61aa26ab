/*
 * Finds the executable two ways on each platform: the path as started, unresolved, and the fully
 * resolved path. On Linux the started path falls back to the resolved one.
 */
#include "base/executable.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#else
#include <sys/auxv.h>
#endif

namespace pensly {

namespace fs = std::filesystem;

#if defined(__APPLE__)

Result<fs::path> startedExecutablePath() {
    std::uint32_t size = 0;
    // This first call stores the needed buffer size in size.
    _NSGetExecutablePath(nullptr, &size); // asks for the size
    std::string path(size, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0) return fail("executable path not found");
    // The buffer may hold a NUL before its end, so the path is cut at the first one.
    path.resize(path.find('\0') == std::string::npos ? path.size() : path.find('\0'));
    return fs::path(path);
}

Result<fs::path> resolvedExecutablePath() {
    PENSLY_TRY_ASSIGN(fs::path started, startedExecutablePath());
    char resolved[PATH_MAX];
    if (!::realpath(started.c_str(), resolved))
        return fail(std::error_code(errno, std::generic_category()).message());
    return fs::path(resolved);
}

#else

Result<fs::path> startedExecutablePath() {
    // Not /proc/self/exe: the kernel resolves links in that one.
    const auto* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    // A missing or empty exec-time name falls back to the resolved path.
    if (started && *started) return fs::path(started);
    return resolvedExecutablePath();
}

Result<fs::path> resolvedExecutablePath() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(ec.message());
    return exe;
}

#endif

} // namespace pensly
