/*
 * Creates the unnamed temporary file that a download is spooled into, fills it, and maps it back
 * for reading. create tries O_TMPFILE first and falls back to a named file that is unlinked at
 * once. append writes at the end of the file and counts size_, and map uses size_ as the length to
 * map, so both reflect only bytes written through append. The descriptor and the mapping are
 * released by their destructors, and a move leaves its source empty.
 */
#include "update/download_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace pensly::update {

namespace fs = std::filesystem;

namespace {

std::string errnoText(int err) {
    return std::strerror(err);
}

bool isWritableDir(const char* path) {
    struct stat st {};
    // Creating a file inside a directory needs both search and write permission on it.
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && ::access(path, W_OK | X_OK) == 0;
}

} // namespace

fs::path downloadDir() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. A set one is taken without checking that it is writable, so
    // a bad value surfaces later as create's error.
    if (tmp && *tmp) return fs::path(tmp);
    if (isWritableDir("/var/tmp")) return fs::path("/var/tmp");
    return fs::path("/tmp");
}

Result<DownloadFile> DownloadFile::create(const fs::path& dir) {
#if defined(O_TMPFILE)
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only these errno values lead to the named fallback. Any other failure, such as a permission
    // or space error, is reported directly.
    const bool named = fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
#else
    int fd = -1;
    const bool named = true; // macOS has no O_TMPFILE
#endif
    if (named) {
        // No O_TMPFILE on this file system: a named file, unlinked before
        // anything is written to it.
        std::string pattern = (dir / "pensly-download-XXXXXX").string();
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0 && ::unlink(pattern.c_str()) != 0) {
            // errno is saved across close so that the reported error is the unlink failure, not
            // anything close sets.
            const int e = errno;
            ::close(fd);
            errno = e;
            fd = -1;
        }
    }
    if (fd < 0)
        return fail(fmt::format("cannot create a temporary file in `{}`: {}", dir.string(),
                                errnoText(errno)));
    return DownloadFile(fd);
}

DownloadFile& DownloadFile::operator=(DownloadFile&& o) noexcept {
    if (this != &o) {
        // The current descriptor is closed before the other's is taken; the self-check keeps a
        // self-move from closing its own file.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
        size_ = std::exchange(o.size_, 0);
    }
    return *this;
}

DownloadFile::~DownloadFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<void> DownloadFile::append(std::span<const std::uint8_t> data) {
    const auto* p = data.data();
    std::size_t left = data.size();
    // write may take fewer bytes than asked, so the loop advances by n and counts only what
    // reached the file. On a later failure, size_ still matches the file's length.
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A full disk (or a quota, or a file-size limit) is the user's to
            // mend: say so plainly.
            if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)
                return fail("There is not enough disk space to download the release: " +
                            errnoText(errno));
            return fail("cannot write the temporary file: " + errnoText(errno));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
        size_ += static_cast<std::uint64_t>(n);
    }
    return ok();
}

DownloadFile::Mapping::~Mapping() {
    if (data_) ::munmap(data_, size_);
}

Result<DownloadFile::Mapping> DownloadFile::map() const {
    Mapping m;
    if (size_ == 0) return m; // mmap refuses an empty length
    // Only possible where size_t is narrower than 64 bits, such as a file over 4 GiB on a 32-bit
    // build.
    if (size_ > std::numeric_limits<std::size_t>::max())
        return fail("the temporary file is too large to map");
    void* data = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_SHARED, fd_, 0);
    if (data == MAP_FAILED) return fail("cannot map the temporary file: " + errnoText(errno));
    // Read once front to back: let the kernel read ahead and drop behind.
    ::madvise(data, static_cast<std::size_t>(size_), MADV_SEQUENTIAL);
    m.data_ = data;
    m.size_ = static_cast<std::size_t>(size_);
    return m;
}

} // namespace pensly::update
