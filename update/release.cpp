/*
 * Builds the maker's side of a release. packBundle streams an application folder through
 * libarchive into an in-memory gzip-compressed pax tar, and packBundleToFile writes those bytes to
 * disk. Packing writes the root entry first, then every path that walk returns, in that order. All
 * of these writeEntry calls share one map of device/inode pairs, so a file with several links is
 * stored once and its other names become hard-link entries. updateFeed merges a release
 * description into existing feed JSON. verifyRelease and updateFeed pass signatures and keys
 * through minisignBase64Argument, so file text and base64 are accepted alike.
 */
#include "update/release.h"

#include "base/ascii.h"
#include "base/base64.h"
#include "base/rfc3339.h"
#include "base/semver.h"
#include "base/url.h"
#include "update/manifest.h"
#include "update/minisign.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace pensly::update {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Lets unique_ptr free the writer with archive_write_free, so every early return in packBundle
// releases it.
struct WriterDeleter {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
    void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

// libarchive's write callback: appends each block to the vector given as client data and reports
// the full length, so the writer never sees a short write.
la_ssize_t appendToVector(struct archive*, void* user, const void* buffer, size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(user);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    out->insert(out->end(), bytes, bytes + length);
    return static_cast<la_ssize_t>(length);
}

// Every path under `root`, parents before children, siblings sorted.
std::vector<fs::path> walk(const fs::path& root, std::error_code& ec) {
    std::vector<fs::path> out;
    std::vector<fs::path> children;
    for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        children.push_back(it->path());
    // On an error the partial list is returned with `ec` set; the caller must test `ec`, not the
    // list.
    if (ec) return out;
    // Sorting makes the archive order independent of the order the directory iterator yields.
    std::sort(children.begin(), children.end());
    for (const auto& child : children) {
        out.push_back(child);
        // symlink_status does not follow links, so a link to a folder is listed but never entered,
        // and nothing outside `root` is walked through it.
        if (fs::is_directory(fs::symlink_status(child, ec))) {
            auto below = walk(child, ec);
            if (ec) return out;
            out.insert(out.end(), below.begin(), below.end());
        }
    }
    return out;
}

// Writes one header for `path` under the archive name `name`, then the contents of a regular file
// that has no earlier name in `seen`. lstat describes a symbolic link itself rather than its
// target.
Result<void> writeEntry(struct archive* a, const fs::path& path, const std::string& name,
                        std::map<std::pair<dev_t, ino_t>, std::string>& seen) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return fail(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    std::unique_ptr<struct archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), name.c_str());
    // Masking with 0777 drops the type, set-user-id, set-group-id and sticky bits: mode 04755 is
    // stored as 0755.
    archive_entry_set_perm(entry.get(), st.st_mode & 0777);
#if defined(__APPLE__)
    const struct timespec& modified = st.st_mtimespec;
#else
    const struct timespec& modified = st.st_mtim;
#endif
    archive_entry_set_mtime(entry.get(), modified.tv_sec, modified.tv_nsec);

    // Only the first name of a regular file carries data; folders, symbolic links and hard-link
    // entries are header only.
    bool withData = false;
    if (S_ISDIR(st.st_mode)) {
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
    } else if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        auto target = fs::read_symlink(path, ec);
        if (ec) return fail(fmt::format("{}: {}", path.string(), ec.message()));
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), target.c_str());
    } else if (S_ISREG(st.st_mode)) {
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        auto key = std::make_pair(st.st_dev, st.st_ino);
        // `seen` is used only when the link count is above one. With bin/a and bin/b on one inode,
        // the sorted walk writes bin/a with data and records it; bin/b then becomes a hard link to
        // "<top>/bin/a".
        if (auto it = seen.find(key); st.st_nlink > 1 && it != seen.end()) {
            archive_entry_set_hardlink(entry.get(), it->second.c_str());
        } else {
            if (st.st_nlink > 1) seen[key] = name;
            archive_entry_set_size(entry.get(), st.st_size);
            withData = true;
        }
    } else {
        // A socket, FIFO or device anywhere in the folder fails the whole pack.
        return fail(fmt::format("{}: only files, folders and links can be packed", path.string()));
    }
    if (archive_write_header(a, entry.get()) != ARCHIVE_OK) return fail(archive_error_string(a));
    if (!withData) return ok();
    // The header's size comes from lstat; the contents are read afterwards.
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(fmt::format("{}: cannot be read", path.string()));
    std::vector<char> buffer(1 << 16);
    // Reads 64 KiB at a time. The last short read sets the stream's fail state, but gcount still
    // gives its bytes, so the final chunk is written before the loop stops.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        auto n = static_cast<std::size_t>(in.gcount());
        if (n > 0 && archive_write_data(a, buffer.data(), n) < 0)
            return fail(archive_error_string(a));
    }
    return ok();
}

} // namespace

// Normalises to an absolute path first. "/x/App/" keeps a trailing separator, so its filename is
// empty; the parent "/x/App" then gives the top name "App". "/" gives no name and is refused.
Result<std::vector<std::uint8_t>> packBundle(const fs::path& bundleDir) {
    std::error_code ec;
    if (!fs::is_directory(bundleDir, ec))
        return fail(fmt::format("{} is not a folder", bundleDir.string()));
    fs::path root = fs::absolute(bundleDir, ec).lexically_normal();
    if (root.filename().empty()) root = root.parent_path();
    std::string top = root.filename().string();
    if (top.empty() || top == "/") return fail("the application folder needs a name");

    std::vector<std::uint8_t> out;
    std::unique_ptr<struct archive, WriterDeleter> a(archive_write_new());
    // bytes_in_last_block 1 stops the output being padded out to a whole block. `out` is the
    // client data that appendToVector fills.
    if (archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK ||
        archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK ||
        archive_write_open(a.get(), &out, nullptr, appendToVector, nullptr) != ARCHIVE_OK)
        return fail(archive_error_string(a.get()));

    std::map<std::pair<dev_t, ino_t>, std::string> seen;
    // The root entry "<top>/" comes first and carries the folder's own permissions and time.
    PENSLY_TRY(writeEntry(a.get(), root, top + "/", seen));
    auto paths = walk(root, ec);
    if (ec) return fail(fmt::format("{}: {}", root.string(), ec.message()));
    for (const auto& p : paths) {
        // Names are relative to the root with forward slashes, and folders get a trailing slash,
        // e.g. "App/bin/".
        std::string name = top + "/" + p.lexically_relative(root).generic_string();
        if (fs::is_directory(fs::symlink_status(p, ec))) name += "/";
        PENSLY_TRY(writeEntry(a.get(), p, name, seen));
    }
    // Closing flushes the final tar blocks and the gzip trailer into `out`; the bytes are complete
    // only after this.
    if (archive_write_close(a.get()) != ARCHIVE_OK) return fail(archive_error_string(a.get()));
    return out;
}

// The whole archive is built in memory and then written at once. The stream's error state
// persists, so the check after close also catches a failed open or write.
Result<void> packBundleToFile(const fs::path& bundleDir, const fs::path& out) {
    PENSLY_TRY_ASSIGN(auto bytes, packBundle(bundleDir));
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) return fail(fmt::format("{}: cannot be written", out.string()));
    return ok();
}

// Only the leading check uses the trimmed text. File text is encoded untrimmed, while anything
// else is returned trimmed.
std::string minisignBase64Argument(std::string_view text) {
    std::string trimmed(ascii::trim(text));
    // A file's own text starts with its comment line; anything else is
    // taken as the base64 of one.
    if (trimmed.starts_with("untrusted comment:")) return base64::encode(text);
    return trimmed;
}

Result<std::string> updateFeed(const std::optional<std::string>& existing,
                               const ReleaseDescription& release) {
    // Every leading 'v' is stripped, so "v1.2.3" and "vv1.2.3" both parse as 1.2.3.
    std::string stripped = release.version;
    while (stripped.starts_with('v'))
        stripped.erase(0, 1);
    auto version = Version::parse(stripped);
    if (!version)
        return fail(
            fmt::format("invalid version `{}`: {}", release.version, version.error().message));
    auto date = parseRfc3339(release.date);
    if (!date)
        return fail(fmt::format("invalid date `{}`: {}", release.date, date.error().message));
    if (release.platforms.empty()) return fail("at least one platform is needed");

    json feed = json::object();
    if (existing) {
        try {
            feed = json::parse(*existing);
        } catch (const json::exception& e) {
            return fail(fmt::format("the existing feed is not JSON: {}", e.what()));
        }
        if (!feed.is_object()) return fail("the existing feed is not a JSON object");
    }
    std::optional<std::string> previous;
    // "version" is read before "name", so when both are strings the old "name" wins.
    for (const char* key : {"version", "name"}) {
        if (auto it = feed.find(key); it != feed.end() && it->is_string())
            previous = it->get<std::string>();
    }
    bool sameVersion = false;
    if (previous) {
        std::string p = *previous;
        while (p.starts_with('v'))
            p.erase(0, 1);
        auto pv = Version::parse(p);
        // The build fields must match as well, so 1.2.3+a followed by 1.2.3+b counts as a new
        // version.
        sameVersion = pv && *pv == *version && pv->build == version->build;
    }
    feed.erase("name"); // "version" alone names the release
    feed["version"] = version->text();
    if (release.notes) feed["notes"] = *release.notes;
    feed["pub_date"] = formatRfc3339(*date);

    json platforms = json::object();
    // Example: a feed at 1.4.0 with linux and darwin entries, given 1.4.0 for windows, keeps all
    // three; given 1.5.0 for windows, it has only windows.
    if (sameVersion) {
        if (auto it = feed.find("platforms"); it != feed.end() && it->is_object()) platforms = *it;
    }
    // A key that is already present is replaced. Any invalid platform returns an error and no feed
    // text at all.
    for (const auto& p : release.platforms) {
        if (p.key.empty()) return fail("a platform key is empty");
        auto parsed = url::parse(p.url);
        if (!parsed)
            return fail(fmt::format("invalid url `{}`: {}", p.url, parsed.error().message));
        // The base64 form is stored in the feed; parsing it here only rejects a signature that
        // cannot be read.
        std::string signature = minisignBase64Argument(p.signatureFile);
        if (auto sig = parseSignature(signature); !sig)
            return fail(
                fmt::format("the signature for {} cannot be read: {}", p.key, sig.error().message));
        // The URL is stored as the parser's href rather than the text as given.
        platforms[p.key] = {{"signature", signature}, {"url", parsed->href()}};
    }
    feed["platforms"] = platforms;
    // The dynamic form's members would only confuse readers of a static feed.
    feed.erase("url");
    feed.erase("signature");
    // Pretty-printed with two-space indentation and a final line break.
    return feed.dump(2) + "\n";
}

// Both arguments are normalised, so callers may pass either file text or base64.
Result<void> verifyRelease(const std::vector<std::uint8_t>& archive, std::string_view signature,
                           std::string_view publicKey) {
    return verify(archive, minisignBase64Argument(signature), minisignBase64Argument(publicKey));
}

} // namespace pensly::update
