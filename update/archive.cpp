/*
 * Unpacks a gzip-compressed tar archive into an existing extraction directory, reading it from
 * memory or from a file descriptor. unpackWith opens the destination and a libarchive reader
 * limited to gzip and tar, then hands both to an Unpacker, whose run loop reads each header and
 * passes it to writeEntry. Every write goes through openParent, which walks the stored path one
 * directory descriptor at a time without following a symbolic link, and through clearSlot, which
 * removes whatever non-directory stands at the final name. Directory modes and times wait in dirs_
 * until every entry is written, and written_ records non-directory entries so that a hard link can
 * only name one of them.
 */
#include "update/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pensly::update {

namespace {

// Owns one file descriptor and closes it when destroyed or reset. A move hands the descriptor over
// and leaves -1 behind, so each descriptor is closed exactly once.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes and reports the close error (a late write error on some systems).
    int closeChecked() {
        // Unlike reset, this keeps close's result so the caller can read errno for it. The
        // descriptor is forgotten whether or not close fails.
        int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_ = -1;
};

// Lets unique_ptr free the reader with archive_read_free when unpackWith returns, on success or on
// failure.
struct ArchiveDeleter {
    void operator()(struct archive* a) const { archive_read_free(a); }
};

std::string errnoText(int err) {
    return std::strerror(err);
}

// The stored path split into components after dropping the first. Empty
// parts and "." are skipped (a leading "." is the first component).
Result<std::vector<std::string>> remainingComponents(std::string_view stored) {
    // Worked example: "app/./bin//tool" splits into app, bin and tool, and dropping app gives
    // bin/tool. Both "app/" and an empty string give an empty list, which means the extraction
    // directory itself.
    if (stored.starts_with('/')) return fail("absolute path");
    std::vector<std::string> parts;
    std::size_t start = 0;
    bool first = true;
    // The loop runs while start <= size so that the piece after a trailing slash is still
    // examined. That piece is empty and is skipped.
    while (start <= stored.size()) {
        std::size_t slash = stored.find('/', start);
        std::string_view part =
            stored.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (!part.empty() && (part != "." || first)) {
            parts.emplace_back(part);
            first = false;
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (!parts.empty()) parts.erase(parts.begin());
    // Only a leading "." is ever kept, and it is the first component, which was just dropped. The
    // kept list therefore has no "." or empty names, and any ".." left in it refuses the entry.
    for (const auto& p : parts)
        if (p == "..") return fail("path has a parent-directory component");
    return parts;
}

// Builds the key used by written_ and dirs_. For the list bin, tool it gives "bin/tool", and for
// an empty list it gives the empty string, which names the extraction directory.
std::string joinPath(const std::vector<std::string>& comps) {
    std::string out;
    for (const auto& c : comps) {
        if (!out.empty()) out += '/';
        out += c;
    }
    return out;
}

// Opens one directory level below `dir` without following a symbolic link;
// `err` receives errno on failure.
Result<Fd> openDirNoFollow(int dir, const std::string& name, int* err = nullptr) {
    // O_NOFOLLOW refuses a symbolic link at this level, so a link made by an earlier entry cannot
    // redirect later writes.
    int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return Fd(fd);
    const int e = errno;
    if (err) *err = e;
    // The extra stat without following only chooses the message: a symbolic link is named as such,
    // and any other failure reports errno's text.
    struct stat st {};
    if ((e == ELOOP || e == ENOTDIR) &&
        ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return fail(fmt::format("path leads through the symbolic link `{}`", name));
    return fail(fmt::format("cannot open directory `{}`: {}", name, errnoText(e)));
}

// Walks to the directory holding the last component, creating missing
// directories (0777 before the umask) when `create` is set.
Result<Fd> openParent(int root, const std::vector<std::string>& comps, bool create) {
    // The walk starts from a duplicate of root, so replacing cur during the descent or returning
    // it never closes the caller's descriptor. For a single-component list the loop does nothing,
    // and this duplicate is the parent.
    Fd cur(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!cur.valid()) return fail(errnoText(errno));
    for (std::size_t i = 0; i + 1 < comps.size(); ++i) {
        int err = 0;
        auto next = openDirNoFollow(cur.get(), comps[i], &err);
        // Only a missing level is created. EEXIST from mkdirat is tolerated because the reopen
        // below still refuses whatever stands there if it is not a plain directory.
        if (!next && create && err == ENOENT) {
            if (::mkdirat(cur.get(), comps[i].c_str(), 0777) != 0 && errno != EEXIST)
                return fail(
                    fmt::format("cannot create directory `{}`: {}", comps[i], errnoText(errno)));
            next = openDirNoFollow(cur.get(), comps[i]);
        }
        // Assigning into cur closes the previous level's descriptor, so each walk holds only one
        // directory open at a time.
        PENSLY_TRY_ASSIGN(cur, std::move(next));
    }
    return cur;
}

// Makes room for a new entry named `name` in `dir`. Returns true when a
// directory already stands there (kept, for a directory entry).
Result<bool> clearSlot(int dir, const std::string& name, bool forDirectory) {
    struct stat st {};
    // The stat does not follow links, so a symbolic link at this name is treated as a link and
    // unlinked, and its target is never inspected.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return false;
        return fail(errnoText(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        if (forDirectory) return true;
        return fail("a directory is in the way");
    }
    // With flag 0, unlinkat removes a file or a symbolic link but never a directory; directories
    // were handled above. The slot is now empty, hence false.
    if (::unlinkat(dir, name.c_str(), 0) != 0) return fail(errnoText(errno));
    return false;
}

// The argument pair for utimensat and futimens: index 0 is the access time and index 1 the
// modification time.
struct Times {
    timespec ts[2];
};

Times entryTimes(struct archive_entry* e) {
    Times t{};
    // UTIME_OMIT leaves the access time as the system set it. The modification time is omitted too
    // when the entry stores none.
    t.ts[0].tv_nsec = UTIME_OMIT;
    if (archive_entry_mtime_is_set(e)) {
        t.ts[1].tv_sec = archive_entry_mtime(e);
        t.ts[1].tv_nsec = archive_entry_mtime_nsec(e);
    } else {
        t.ts[1].tv_nsec = UTIME_OMIT;
    }
    return t;
}

// A directory entry whose mode and times are applied only in finishDirectories. comps locates the
// directory again from root, and stored is kept for error messages.
struct DeferredDir {
    std::string stored;
    std::vector<std::string> comps;
    mode_t mode;
    Times times;
};

// Writes entries in archive order against one root descriptor. The reader and root are borrowed
// from unpackWith, which keeps both open for the whole run.
class Unpacker {
public:
    Unpacker(struct archive* a, int root, std::string dest)
        : a_(a), root_(root), dest_(std::move(dest)) {}

    Result<void> run() {
        for (;;) {
            struct archive_entry* entry = nullptr;
            int r = archive_read_next_header(a_, &entry);
            if (r == ARCHIVE_EOF) break;
            // ARCHIVE_OK and ARCHIVE_WARN both let the entry be written. Only ARCHIVE_FAILED and
            // ARCHIVE_FATAL stop the run with the reader's message.
            if (r < ARCHIVE_WARN) return readerError();
            PENSLY_TRY(writeEntry(entry));
        }
        // Reached only after every entry is written, so a restrictive directory mode cannot block
        // a later write.
        return finishDirectories();
    }

private:
    Result<void> readerError() const {
        const char* msg = archive_error_string(a_);
        return fail(msg && *msg ? msg : "failed to read the archive");
    }

    // Every refusal and write error carries the stored path and the destination.
    Error refuse(std::string_view stored, std::string_view reason) const {
        return Error{fmt::format("failed to unpack `{}` into `{}`: {}", stored, dest_, reason)};
    }

    Result<void> writeEntry(struct archive_entry* entry) {
        const char* p = archive_entry_pathname(entry);
        if (!p) p = archive_entry_pathname_utf8(entry);
        if (!p) return std::unexpected(refuse("<unnamed>", "entry path cannot be read"));
        const std::string stored = p;

        auto comps = remainingComponents(stored);
        if (!comps) return std::unexpected(refuse(stored, comps.error().message));
        // Only the permission bits are kept: a stored mode of 04755 becomes 0755.
        const mode_t mode = archive_entry_perm(entry) & 0777;
        const Times times = entryTimes(entry);

        // An entry with a hard-link target is treated as a link whatever its file type says, so it
        // is handled before the type is examined.
        if (const char* link = archive_entry_hardlink(entry))
            return writeHardLink(stored, *comps, link);

        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
            if (!comps->empty()) {
                auto parent = openParent(root_, *comps, true);
                if (!parent) return std::unexpected(refuse(stored, parent.error().message));
                const std::string& name = comps->back();
                auto exists = clearSlot(parent->get(), name, true);
                if (!exists) return std::unexpected(refuse(stored, exists.error().message));
                // A new directory starts at 0700 so that this run can still create children in it.
                // Its stored mode is applied at the end.
                if (!*exists && ::mkdirat(parent->get(), name.c_str(), 0700) != 0)
                    return std::unexpected(refuse(stored, errnoText(errno)));
                // If a file stood here, it was just unlinked, so its path must stop being a valid
                // hard-link target.
                written_.erase(joinPath(*comps));
            }
            // A repeated directory entry overwrites the earlier record, so the last one's mode and
            // times win. An empty key records the extraction directory itself.
            dirs_[joinPath(*comps)] = DeferredDir{stored, *comps, mode, times};
            return ok();
        }
        if (comps->empty())
            return std::unexpected(
                refuse(stored, "only a directory can be the extraction directory"));
        if (type != AE_IFREG && type != AE_IFLNK)
            return std::unexpected(refuse(stored, "unsupported entry type"));

        auto parent = openParent(root_, *comps, true);
        if (!parent) return std::unexpected(refuse(stored, parent.error().message));
        const std::string& name = comps->back();
        // The false flag makes a directory at this name a refusal instead of being kept.
        auto cleared = clearSlot(parent->get(), name, false);
        if (!cleared) return std::unexpected(refuse(stored, cleared.error().message));

        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target) target = archive_entry_symlink_utf8(entry);
            if (!target) return std::unexpected(refuse(stored, "symbolic link has no target"));
            if (::symlinkat(target, parent->get(), name.c_str()) != 0)
                return std::unexpected(refuse(stored, errnoText(errno)));
            ::utimensat(parent->get(), name.c_str(), times.ts, AT_SYMLINK_NOFOLLOW);
        } else {
            // After clearSlot, O_EXCL ensures a fresh file is created, never an existing one and
            // never one reached through a link. The 0600 mode keeps the file private until fchmod
            // applies the stored mode after the data is written.
            Fd out(::openat(parent->get(), name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!out.valid()) return std::unexpected(refuse(stored, errnoText(errno)));
            PENSLY_TRY(copyData(stored, out.get()));
            if (::fchmod(out.get(), mode) != 0 || ::futimens(out.get(), times.ts) != 0)
                return std::unexpected(refuse(stored, errnoText(errno)));
            if (out.closeChecked() != 0) return std::unexpected(refuse(stored, errnoText(errno)));
        }
        // Recording the path makes it a valid target for later hard-link entries.
        written_.insert(joinPath(*comps));
        return ok();
    }

    Result<void> copyData(const std::string& stored, int fd) {
        // Reads 64 KiB at a time. archive_read_data returns 0 at the end of the current entry's
        // data and a negative value on a reader error.
        std::vector<char> buffer(1 << 16);
        for (;;) {
            la_ssize_t n = archive_read_data(a_, buffer.data(), buffer.size());
            if (n == 0) return ok();
            if (n < 0) return readerError();
            const char* data = buffer.data();
            auto left = static_cast<std::size_t>(n);
            // write may accept fewer bytes than asked, so the loop advances by what was written
            // and retries after EINTR.
            while (left > 0) {
                ssize_t w = ::write(fd, data, left);
                if (w < 0) {
                    if (errno == EINTR) continue;
                    return std::unexpected(refuse(stored, errnoText(errno)));
                }
                data += w;
                left -= static_cast<std::size_t>(w);
            }
        }
    }

    Result<void> writeHardLink(const std::string& stored, const std::vector<std::string>& comps,
                               const std::string& linkStored) {
        if (comps.empty())
            return std::unexpected(
                refuse(stored, "only a directory can be the extraction directory"));
        auto target = remainingComponents(linkStored);
        if (!target)
            return std::unexpected(refuse(stored, "hard link target: " + target.error().message));
        // The target must be a non-directory written earlier in this run and still present. For
        // example, a link to bin/tool fails if bin/tool comes later in the archive or was replaced
        // by a directory.
        if (target->empty() || !written_.contains(joinPath(*target)))
            return std::unexpected(refuse(
                stored, fmt::format("hard link target `{}` is not an earlier entry", linkStored)));
        // The target's parent is only opened, never created, because the target already exists.
        auto targetParent = openParent(root_, *target, false);
        if (!targetParent) return std::unexpected(refuse(stored, targetParent.error().message));
        auto parent = openParent(root_, comps, true);
        if (!parent) return std::unexpected(refuse(stored, parent.error().message));
        const std::string& name = comps.back();
        // This check comes after both parents are opened, so a self-link still has its path
        // walked. It must come before clearSlot, which would delete the only copy.
        if (joinPath(comps) == joinPath(*target)) return ok(); // a link to itself: already there
        auto cleared = clearSlot(parent->get(), name, false);
        if (!cleared) return std::unexpected(refuse(stored, cleared.error().message));
        // No AT_SYMLINK_FOLLOW: a link to a symbolic link links the link itself.
        if (::linkat(targetParent->get(), target->back().c_str(), parent->get(), name.c_str(), 0) !=
            0)
            return std::unexpected(refuse(stored, errnoText(errno)));
        // Recording the link lets later hard links name it in turn.
        written_.insert(joinPath(comps));
        return ok();
    }

    // Directory modes and times last, deepest first: children no longer
    // change a directory's time, and a read-only directory is filled already.
    Result<void> finishDirectories() {
        // Worked example: keys "", "bin" and "bin/x" are handled in the order bin/x, bin, then the
        // extraction directory. The sort is stable, so entries of equal depth keep the map's key
        // order.
        std::vector<const DeferredDir*> order;
        for (const auto& [key, d] : dirs_)
            order.push_back(&d);
        std::stable_sort(order.begin(), order.end(),
                         [](const DeferredDir* x, const DeferredDir* y) {
                             return x->comps.size() > y->comps.size();
                         });
        for (const DeferredDir* d : order) {
            Fd dir;
            // An empty component list is the extraction directory, which has no parent to walk
            // through.
            if (d->comps.empty()) {
                dir = Fd(::fcntl(root_, F_DUPFD_CLOEXEC, 0));
                if (!dir.valid()) return std::unexpected(refuse(d->stored, errnoText(errno)));
            } else {
                auto parent = openParent(root_, d->comps, false);
                if (!parent) return std::unexpected(refuse(d->stored, parent.error().message));
                auto opened = openDirNoFollow(parent->get(), d->comps.back());
                if (!opened) return std::unexpected(refuse(d->stored, opened.error().message));
                dir = std::move(*opened);
            }
            // Both the stored mode and the stored times go through the open descriptor, so neither
            // call follows a name.
            if (::fchmod(dir.get(), d->mode) != 0 || ::futimens(dir.get(), d->times.ts) != 0)
                return std::unexpected(refuse(d->stored, errnoText(errno)));
        }
        return ok();
    }

    struct archive* a_;
    int root_;
    std::string dest_;
    std::set<std::string> written_;           // non-directory entries, by remaining path
    std::map<std::string, DeferredDir> dirs_; // directory entries, by remaining path
};

} // namespace

namespace {

// Reads the archive through pread from offset 0, in large pieces.
struct FileSource {
    int fd;
    // The next offset to read. readFile and skipFile advance it, independent of the descriptor's
    // own offset.
    off_t offset = 0;
    std::vector<char> buffer = std::vector<char>(1 << 17);
};

// Read callback: gives libarchive up to 128 KiB from the shared buffer, which stays valid until
// the next call. A return of 0 at end of file ends the input, and -1 with the error set reports a
// failure.
la_ssize_t readFile(struct archive* a, void* user, const void** out) {
    auto* src = static_cast<FileSource*>(user);
    for (;;) {
        ssize_t n = ::pread(src->fd, src->buffer.data(), src->buffer.size(), src->offset);
        if (n >= 0) {
            src->offset += n;
            *out = src->buffer.data();
            return n;
        }
        if (errno == EINTR) continue;
        archive_set_error(a, errno, "cannot read the archive: %s", std::strerror(errno));
        return -1;
    }
}

// Skip callback: moves the read position without reading and reports the whole request as skipped.
la_int64_t skipFile(struct archive*, void* user, la_int64_t request) {
    auto* src = static_cast<FileSource*>(user);
    src->offset += static_cast<off_t>(request);
    return request;
}

// Opens the extraction directory and runs the unpacker over a reader that
// `open` has set up.
template <class Open>
Result<void> unpackWith(const std::filesystem::path& extractionDir, Open&& open) {
    const std::string dest = extractionDir.string();
    // The extraction directory must already exist. This descriptor anchors every later openat and
    // stays open until unpacking ends.
    Fd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid())
        return fail(
            fmt::format("cannot open the extraction directory `{}`: {}", dest, errnoText(errno)));

    std::unique_ptr<struct archive, ArchiveDeleter> a(archive_read_new());
    if (!a) return fail("failed to start the archive reader");
    // Only gzip compression and the tar format are enabled, so any other input fails on opening or
    // at the first header.
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    // open returns the libarchive status of the open call. Any status other than ARCHIVE_OK ends
    // the unpack with the reader's message, or a generic one when that message is empty.
    if (open(a.get()) != ARCHIVE_OK) {
        const char* msg = archive_error_string(a.get());
        return fail(msg && *msg ? msg : "failed to read the archive");
    }
    Unpacker unpacker(a.get(), root.get(), dest);
    return unpacker.run();
}

} // namespace

Result<void> unpackArchive(std::span<const std::uint8_t> bytes,
                           const std::filesystem::path& extractionDir) {
    // archive_read_open_memory reads the caller's bytes in place. They stay alive for the whole
    // call because the lambda runs inside unpackWith.
    return unpackWith(extractionDir, [&](struct archive* a) {
        return archive_read_open_memory(a, bytes.data(), bytes.size());
    });
}

Result<void> unpackArchive(int archiveFd, const std::filesystem::path& extractionDir) {
    // source lives in this frame for the whole unpack, since the callbacks receive its address.
    FileSource source{archiveFd};
    return unpackWith(extractionDir, [&](struct archive* a) {
        // The skip callback is registered before opening, so the reader can jump over data it does
        // not need instead of reading it.
        archive_read_set_skip_callback(a, skipFile);
        return archive_read_open(a, &source, nullptr, readFile, nullptr);
    });
}

} // namespace pensly::update
