// Update benchmark, for a 64 MiB release archive made at run time:
//  - download + verify throughput against the bare transfer of the same
//    bytes from the same local server (ratio);
//  - verify alone against `minisign -V` on the same file;
//  - unpack against `tar -xzf` of the same archive;
//  - peak memory of a fresh process doing download + install, relative to
//    the archive size.
// Prints figures; never fails a build.
#include "tests/unit/update/update_test_support.h"
#include "update/archive.h"
#include "update/check.h"
#include "update/download.h"
#include "update/install.h"
#include "update/minisign.h"
#include "update/release.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <random>

namespace {

using namespace pensly;
using namespace pensly::update;
using namespace pensly::update::testing;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kArchiveTarget = 64u << 20;
constexpr int kRounds = 3;

template <class F> double bestSeconds(F&& f) {
    double best = 1e300;
    for (int i = 0; i < kRounds; ++i) {
        auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

double mib(std::size_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

long rssKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// Serves the archive file with Content-Length, from memory.
void serveArchive(TestServer& server, const std::string& bytes) {
    server.route("/release.tar.gz", [&bytes](const HttpRequest&, Connection& c) {
        c.send(response(200, bytes, "application/octet-stream"));
    });
}

PendingUpdate pendingFor(const std::string& url, const std::string& sig, const std::string& pub,
                         const std::filesystem::path& bundle) {
    PendingUpdate p;
    p.archiveUrl = url;
    p.signature = sig;
    p.pubkey = pub;
    p.bundlePath = bundle;
    return p;
}

// The child: download + install in a fresh process, then report memory.
int child(const char* url, const char* sigFile, const char* pubFile, const char* bundle,
          const char* tmp) {
    long before = rssKiB("VmRSS:");
    auto pending =
        pendingFor(url, base64Of(readFile(sigFile)), base64Of(readFile(pubFile)), bundle);
    auto bytes = downloadAndVerify(pending, {}, {});
    if (!bytes) {
        std::fprintf(stderr, "download: %s\n", bytes.error().message.c_str());
        return 1;
    }
    InstallOptions options;
    options.tempDir = tmp;
    auto done = installRelease(*bytes, bundle, options);
    if (!done) {
        std::fprintf(stderr, "install: %s\n", done.error().message.c_str());
        return 1;
    }
    std::printf("%ld %ld\n", before, rssKiB("VmHWM:"));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[1]) == "--child")
        return child(argv[2], argv[3], argv[4], argv[5], argv[6]);

    TempDir dir("pensly-bench-update-");
    // An application folder of incompressible files, so the archive is ~64 MiB.
    std::mt19937_64 rng(7);
    auto app = dir / "Pensly";
    for (int i = 0; i < 64; ++i) {
        std::string data(1u << 20, '\0');
        for (std::size_t k = 0; k < data.size(); k += 8) {
            std::uint64_t v = rng();
            std::memcpy(&data[k], &v, 8);
        }
        writeFile(app / ("lib" + std::to_string(i / 8)) / ("part" + std::to_string(i) + ".bin"),
                  data);
    }
    auto packed = packBundle(app);
    if (!packed) {
        std::fprintf(stderr, "pack: %s\n", packed.error().message.c_str());
        return 1;
    }
    std::string archive(packed->begin(), packed->end());
    auto archivePath = dir / "release.tar.gz";
    writeFile(archivePath, archive);
    auto key = makeKeyPair(dir.path(), "bench");
    std::string sigText = signFile(key, archivePath);
    std::string sig = base64Of(sigText);
    std::string pub = key.pubkeyBase64();
    std::printf("archive: %.1f MiB (target %.0f MiB)\n", mib(archive.size()), mib(kArchiveTarget));

    TestServer server;
    serveArchive(server, archive);
    std::string url = server.url("/release.tar.gz");

    // 1. Bare transfer vs download + verify.
    auto client = HttpClient::create({});
    double bare = bestSeconds([&] {
        std::size_t received = 0;
        HttpClient::StreamHandlers h;
        h.onChunk = [&](std::span<const std::uint8_t> c) {
            received += c.size();
            return true;
        };
        (void)client->stream(url, {}, h);
    });
    auto pending = pendingFor(url, sig, pub, dir / "unused");
    std::size_t events = 0;
    double downloadVerify = bestSeconds([&] {
        events = 0;
        auto got = downloadAndVerify(pending, {}, [&](const DownloadProgressEvent&) { ++events; });
        if (!got) std::fprintf(stderr, "download: %s\n", got.error().message.c_str());
    });
    std::printf("bare transfer:        %7.3f s  %8.1f MiB/s\n", bare, mib(archive.size()) / bare);
    std::printf("download + verify:    %7.3f s  %8.1f MiB/s  (%zu progress events)\n",
                downloadVerify, mib(archive.size()) / downloadVerify, events);
    std::printf("  ratio download+verify / bare: %.2f\n", downloadVerify / bare);

    // 2. Verify alone vs minisign -V.
    auto bytes = bytesOf(archive);
    double ours = bestSeconds([&] {
        if (!verify(bytes, sig, pub)) std::fprintf(stderr, "verify failed\n");
    });
    std::string sigPath = archivePath.string() + ".minisig";
    double reference = bestSeconds([&] {
        sh("minisign -V -q -p " + quote(key.pub) + " -m " + quote(archivePath) + " -x " +
           quote(sigPath));
    });
    std::printf("verify (ours):        %7.3f s\n", ours);
    std::printf("minisign -V:          %7.3f s\n", reference);
    std::printf("  ratio ours / minisign: %.2f\n", ours / reference);

    // 3. Unpack vs tar -xzf.
    int round = 0;
    double unpack = bestSeconds([&] {
        auto out = dir / ("unpack" + std::to_string(round++));
        std::filesystem::create_directories(out);
        if (!unpackArchive(bytes, out)) std::fprintf(stderr, "unpack failed\n");
        if (round == 1) {
            std::size_t files = 0, total = 0;
            for (const auto& e : std::filesystem::recursive_directory_iterator(out))
                if (e.is_regular_file()) {
                    ++files;
                    total += e.file_size();
                }
            std::printf("unpacked: %zu files, %.1f MiB\n", files, mib(total));
        }
        std::filesystem::remove_all(out);
    });
    double tar = bestSeconds([&] {
        auto out = dir / ("tar" + std::to_string(round++));
        std::filesystem::create_directories(out);
        sh("tar -xzf " + quote(archivePath) + " -C " + quote(out));
        std::filesystem::remove_all(out);
    });
    std::printf("unpack (ours):        %7.3f s\n", unpack);
    std::printf("tar -xzf:             %7.3f s\n", tar);
    std::printf("  ratio ours / tar: %.2f\n", unpack / tar);

    // 4. Peak memory of download + install in a fresh process.
    auto bundle = dir / "installed" / "pensly";
    makeBundle(bundle, "0.1.0");
    std::filesystem::create_directories(dir / "tmp");
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string command = quote(self) + " --child " + quote(url) + " " + quote(sigPath) + " " +
                          quote(key.pub.string()) + " " + quote(bundle.string()) + " " +
                          quote((dir / "tmp").string());
    FILE* pipe = ::popen(command.c_str(), "r");
    long before = 0, peak = 0;
    if (pipe && std::fscanf(pipe, "%ld %ld", &before, &peak) == 2 && ::pclose(pipe) == 0) {
        double archiveKiB = static_cast<double>(archive.size()) / 1024.0;
        std::printf("download + install:   peak RSS %.1f MiB, %.1f MiB above start\n",
                    static_cast<double>(peak) / 1024.0,
                    static_cast<double>(peak - before) / 1024.0);
        std::printf("  peak above start / archive size: %.2f\n",
                    static_cast<double>(peak - before) / archiveKiB);
    } else {
        std::printf("download + install: the child failed\n");
    }
    return 0;
}
