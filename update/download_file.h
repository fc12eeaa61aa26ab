#pragma once
// The file a release archive is downloaded into: private to this process and
// never named on disk. It is made with O_TMPFILE where the file system offers
// it, else made with mkstemp and unlinked at once, so it goes away with its
// last descriptor on every path, a crash included, and nothing needs cleaning
// at start-up.
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>

namespace pensly::update {

// Where downloads are spooled: $TMPDIR when set and non-empty, else /var/tmp
// (meant for large temporary files, and on disk where /tmp is in memory),
// else /tmp.
std::filesystem::path downloadDir();

class DownloadFile {
public:
    // Failure: "cannot create a temporary file in `<dir>`: <reason>".
    static Result<DownloadFile> create(const std::filesystem::path& dir);

    DownloadFile(DownloadFile&& o) noexcept
        : fd_(std::exchange(o.fd_, -1)), size_(std::exchange(o.size_, 0)) {}
    DownloadFile& operator=(DownloadFile&& o) noexcept;
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;
    ~DownloadFile();

    // Writes at the end. Failure: "There is not enough disk space to download
    // the release: <reason>" for a full disk, a quota or a file-size limit,
    // else "cannot write the temporary file: <reason>".
    Result<void> append(std::span<const std::uint8_t> data);

    // Read with pread from offset 0 (the descriptor's offset is the writer's).
    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }

    // The whole content mapped read-only, for a reader that needs all of it at
    // once. The pages are the file's own (clean, reclaimable), not a copy.
    class Mapping {
    public:
        Mapping() = default;
        Mapping(Mapping&& o) noexcept
            : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
        Mapping& operator=(Mapping&&) = delete;
        Mapping(const Mapping&) = delete;
        Mapping& operator=(const Mapping&) = delete;
        ~Mapping();
        std::span<const std::uint8_t> bytes() const {
            return {static_cast<const std::uint8_t*>(data_), size_};
        }

    private:
        friend class DownloadFile;
        void* data_ = nullptr;
        std::size_t size_ = 0;
    };
    Result<Mapping> map() const;

private:
    explicit DownloadFile(int fd) : fd_(fd) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

} // namespace pensly::update
