// Release archive unpacking into a fresh extraction folder, with a check that
// nothing was written beside it. The extraction folder sits three levels
// deep in a sandbox folder and is also the working directory's child, so an
// entry that escaped by "..", by a relative path or through a symbolic link
// made by an earlier entry would leave something in the sandbox outside it.
//
// Inputs that are not gzip are compressed here first (the archive reader
// only takes gzip), so that the fuzzer mutates tar headers rather than
// breaking the deflate stream; gzip inputs go in as they are.
#include "tests/fuzz/fuzz_input.h"
#include "update/archive.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

using namespace pensly;
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> gzip(const std::uint8_t* data, std::size_t size) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        std::abort();
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(size)) + 32);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

const fs::path& sandbox() {
    static const fs::path path = [] {
        std::string tmpl = (fs::temp_directory_path() / "pensly-fuzz-archive-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        fs::create_directories(fs::path(tmpl) / "a" / "b");
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(sandbox(), ec);
        });
        return fs::path(tmpl);
    }();
    return path;
}

// Entries may leave folders without permissions; make the tree removable.
void removeTree(const fs::path& root) {
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root, ec);
    if (fs::symlink_status(root).type() != fs::file_type::not_found) std::abort();
}

void expectOnly(const fs::path& dir, const std::string& child) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename() != child) {
            std::fprintf(stderr, "written outside the extraction folder: %s\n",
                         entry.path().c_str());
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& box = sandbox();
    const fs::path parent = box / "a" / "b";
    const fs::path extraction = parent / "x";
    fs::create_directory(extraction);
    if (::chdir(parent.c_str()) != 0) std::abort();

    const bool isGzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    const std::vector<std::uint8_t> bytes =
        isGzip ? std::vector<std::uint8_t>(data, data + size) : gzip(data, size);
    (void)update::unpackArchive(bytes, extraction);

    expectOnly(box, "a");
    expectOnly(box / "a", "b");
    expectOnly(parent, "x");
    removeTree(extraction);
    return 0;
}
