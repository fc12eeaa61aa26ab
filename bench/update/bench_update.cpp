// Update benchmark, for release archives of 64 MiB and 256 MiB made at run
// time (`bench_update 64` or `bench_update 256` for one size):
//  - download + verify against the bare transfer of the same bytes from the
//    same local server, and against the old in-memory way: alternating
//    rounds, median of each, ratio; once at loopback speed (CPU-bound: the
//    BLAKE2b pass alone takes longer than the transfer) and once paced at
//    about 1 Gbit/s; every progress event is made as the page would get it
//    (its JSON text), and their lengths must add up to the archive;
//  - verify alone against `minisign -V` on the same file (64 MiB);
//  - unpack against `tar -xzf` of the same archive (64 MiB);
//  - peak memory above idle of a fresh process doing download + install:
//    the streamed way (prehashed and legacy signatures) against the old
//    in-memory way (the whole body in a buffer reserved from Content-Length,
//    verified and unpacked from memory), measured in the same run.
// Prints figures; never fails a build.
#include "testing/update_fixtures.h"
#include "update/archive.h"
#include "update/check.h"
#include "update/download.h"
#include "update/install_release.h"
#include "update/minisign.h"
#include "update/release.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

namespace {

using namespace pensly;
using namespace pensly::update;
using namespace pensly::update::testing;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double mib(double bytes) {
    return bytes / (1024.0 * 1024.0);
}

long rssKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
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

// The old way, kept here as the baseline: the body in one buffer reserved
// from Content-Length (up to 1 GiB), then verified from memory.
Result<std::vector<std::uint8_t>> inMemoryDownloadVerify(const PendingUpdate& pending) {
    PENSLY_TRY_ASSIGN(auto client, HttpClient::create({}));
    std::vector<std::uint8_t> buffer;
    HttpClient::StreamHandlers h;
    h.onResponse = [&](unsigned, const std::vector<HttpHeader>& headers) {
        for (const auto& header : headers)
            if (header.name == "content-length")
                if (auto n = parseContentLength(header.value))
                    buffer.reserve(
                        static_cast<std::size_t>(std::min<std::uint64_t>(*n, 1ull << 30)));
        return true;
    };
    h.onChunk = [&](std::span<const std::uint8_t> chunk) {
        // The old progress: one JSON text per chunk.
        std::string text = DownloadProgressEvent::progress(chunk.size()).json();
        buffer.insert(buffer.end(), chunk.begin(), chunk.end());
        return true;
    };
    PENSLY_TRY(client.stream(pending.archiveUrl, {}, h));
    PENSLY_TRY(verify(buffer, pending.signature, pending.pubkey));
    return buffer;
}

Result<void> inMemoryDownloadInstall(const PendingUpdate& pending, const InstallOptions& options) {
    PENSLY_TRY_ASSIGN(auto buffer, inMemoryDownloadVerify(pending));
    return installRelease(buffer, pending.bundlePath, options);
}

// The child: one download + install in a fresh process; prints the RSS at
// idle and the peak, in KiB.
int child(const std::string& way, const char* url, const char* sigFile, const char* pubFile,
          const char* bundle, const char* tmp) {
    auto pending =
        pendingFor(url, base64Of(readFile(sigFile)), base64Of(readFile(pubFile)), bundle);
    InstallOptions options;
    options.tempDir = tmp;
    options.identifier = kTestIdentifier; // the marker makeBundle writes
    options.runningExecutable = std::filesystem::path(bundle) / "bin" / "pensly";
    long idle = rssKiB("VmRSS:");
    Result<void> done = ok();
    if (way == "memory") {
        done = inMemoryDownloadInstall(pending, options);
    } else {
        auto file = downloadAndVerify(pending, {}, {});
        if (!file) {
            std::fprintf(stderr, "download: %s\n", file.error().message.c_str());
            return 1;
        }
        done = installRelease(file->fd(), bundle, options);
    }
    if (!done) {
        std::fprintf(stderr, "%s: %s\n", way.c_str(), done.error().message.c_str());
        return 1;
    }
    std::printf("%ld %ld\n", idle, rssKiB("VmHWM:"));
    return 0;
}

struct Release {
    std::string archive;
    std::filesystem::path archivePath;
    std::string sigPath, legacySigPath;
    std::string sig, legacySig, pub;
    KeyPair key;
};

// An application folder of incompressible files, packed and signed both ways.
Release makeRelease(const TempDir& dir, std::size_t targetMiB) {
    std::mt19937_64 rng(7);
    auto app = dir / "Pensly";
    for (std::size_t i = 0; i < targetMiB; ++i) {
        std::string data(1u << 20, '\0');
        for (std::size_t k = 0; k < data.size(); k += 8) {
            std::uint64_t v = rng();
            std::memcpy(&data[k], &v, 8);
        }
        writeFile(app / ("lib" + std::to_string(i / 8)) / ("part" + std::to_string(i) + ".bin"),
                  data);
    }
    Release r;
    r.key = makeKeyPair(dir.path(), "bench");
    r.archivePath = dir / "release.tar.gz";
    if (auto packed = packBundleToFile(app, r.archivePath); !packed) {
        std::fprintf(stderr, "pack: %s\n", packed.error().message.c_str());
        std::exit(1);
    }
    std::filesystem::remove_all(app);
    r.archive = readFile(r.archivePath);
    r.sigPath = r.archivePath.string() + ".minisig";
    r.sig = base64Of(signFile(r.key, r.archivePath));
    r.legacySig = base64Of(signFile(r.key, r.archivePath, true));
    r.legacySigPath = r.archivePath.string() + ".legacy.minisig";
    r.pub = r.key.pubkeyBase64();
    return r;
}

void transferFigures(const Release& r, const std::string& url, const TempDir& dir,
                     const char* label) {
    auto client = HttpClient::create({});
    auto pending = pendingFor(url, r.sig, r.pub, dir / "unused");
    std::vector<double> bare, full, old;
    std::size_t events = 0;
    std::uint64_t reported = 0;
    for (int i = 0; i < kRounds; ++i) {
        auto start = Clock::now();
        std::size_t received = 0;
        HttpClient::StreamHandlers h;
        h.onChunk = [&](std::span<const std::uint8_t> c) {
            received += c.size();
            return true;
        };
        (void)client->stream(url, {}, h);
        bare.push_back(seconds(start));

        events = 0;
        reported = 0;
        start = Clock::now();
        auto got = downloadAndVerify(pending, {}, [&](const DownloadProgressEvent& e) {
            // What the plugin hands to the page channel.
            std::string text = e.json();
            ++events;
            reported += e.chunkLength;
        });
        full.push_back(seconds(start));
        if (!got) std::fprintf(stderr, "download: %s\n", got.error().message.c_str());

        start = Clock::now();
        auto inMemory = inMemoryDownloadVerify(pending);
        old.push_back(seconds(start));
        if (!inMemory) std::fprintf(stderr, "old way: %s\n", inMemory.error().message.c_str());
    }
    double size = mib(static_cast<double>(r.archive.size()));
    double b = median(bare), f = median(full), o = median(old);
    std::printf("-- %s, median of %d alternating rounds\n", label, kRounds);
    std::printf("bare transfer:               %7.3f s  %8.1f MiB/s\n", b, size / b);
    std::printf("download + verify:           %7.3f s  %8.1f MiB/s  (%zu progress events, %s)\n", f,
                size / f, events,
                reported == r.archive.size() ? "all bytes reported" : "BYTES MISSING");
    std::printf("download + verify, old way:  %7.3f s  %8.1f MiB/s\n", o, size / o);
    std::printf("  ratio download+verify / bare: %.2f (old way %.2f)\n", f / b, o / b);
}

void verifyAndUnpackFigures(const Release& r, const TempDir& dir) {
    auto bytes = bytesOf(r.archive);
    std::vector<double> ours, reference;
    for (int i = 0; i < 3; ++i) {
        auto start = Clock::now();
        if (!verify(bytes, r.sig, r.pub)) std::fprintf(stderr, "verify failed\n");
        ours.push_back(seconds(start));
        start = Clock::now();
        sh("minisign -V -q -p " + quote(r.key.pub) + " -m " + quote(r.archivePath) + " -x " +
           quote(r.sigPath));
        reference.push_back(seconds(start));
    }
    std::printf("verify (ours):        %7.3f s\n", median(ours));
    std::printf("minisign -V:          %7.3f s\n", median(reference));
    std::printf("  ratio ours / minisign: %.2f\n", median(ours) / median(reference));

    std::vector<double> unpack, tar;
    int fd = ::open(r.archivePath.c_str(), O_RDONLY | O_CLOEXEC);
    for (int i = 0; i < 3; ++i) {
        auto out = dir / ("unpack" + std::to_string(i));
        std::filesystem::create_directories(out);
        auto start = Clock::now();
        if (!unpackArchive(fd, out)) std::fprintf(stderr, "unpack failed\n");
        unpack.push_back(seconds(start));
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        start = Clock::now();
        sh("tar -xzf " + quote(r.archivePath) + " -C " + quote(out));
        tar.push_back(seconds(start));
        std::filesystem::remove_all(out);
    }
    ::close(fd);
    std::printf("unpack (ours, file):  %7.3f s\n", median(unpack));
    std::printf("tar -xzf:             %7.3f s\n", median(tar));
    std::printf("  ratio ours / tar: %.2f\n", median(unpack) / median(tar));
}

void memoryFigures(const Release& r, const std::string& url, const TempDir& dir) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const struct {
        const char* label;
        const char* way;
        const std::string* sigPath;
    } ways[] = {
        {"in memory (old way), prehashed", "memory", &r.sigPath},
        {"streamed, prehashed", "stream", &r.sigPath},
        {"streamed, legacy signature", "stream", &r.legacySigPath},
    };
    double archiveMiB = mib(static_cast<double>(r.archive.size()));
    double baseline = 0;
    for (const auto& w : ways) {
        auto bundle = dir / "installed" / "pensly";
        std::filesystem::remove_all(dir / "installed");
        makeBundle(bundle, "0.1.0");
        std::filesystem::create_directories(dir / "tmp");
        std::string command = quote(self) + " --child " + w.way + " " + quote(url) + " " +
                              quote(*w.sigPath) + " " + quote(r.key.pub.string()) + " " +
                              quote(bundle.string()) + " " + quote((dir / "tmp").string());
        FILE* pipe = ::popen(command.c_str(), "r");
        long idle = 0, peak = 0;
        if (pipe && std::fscanf(pipe, "%ld %ld", &idle, &peak) == 2 && ::pclose(pipe) == 0) {
            double above = static_cast<double>(peak - idle) / 1024.0;
            if (baseline == 0) baseline = above;
            std::printf("download + install, %-32s peak %.1f MiB above idle  (%.2fx the "
                        "archive, %.2fx the old way)\n",
                        w.label, above, above / archiveMiB, above / baseline);
        } else {
            std::printf("download + install, %s: the child failed\n", w.label);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 8 && std::string(argv[1]) == "--child")
        return child(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7]);

    std::vector<std::size_t> sizes = {64, 256};
    if (argc == 2) sizes = {static_cast<std::size_t>(std::stoul(argv[1]))};
    std::printf("download folder: %s\n", downloadDir().c_str());
    for (std::size_t size : sizes) {
        TempDir dir("pensly-bench-update-");
        Release r = makeRelease(dir, size);
        std::printf("\n== archive: %.1f MiB (target %zu MiB)\n",
                    mib(static_cast<double>(r.archive.size())), size);
        TestServer server;
        // At about 1 Gbit/s (120 MiB/s), as from a fast mirror: the network
        // is the bound, and what the download adds shows as extra time.
        server.route("/paced.tar.gz", [&r](const HttpRequest&, Connection& c) {
            c.send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                   "Content-Length: " +
                   std::to_string(r.archive.size()) + "\r\nConnection: close\r\n\r\n");
            constexpr std::size_t kSlice = 256 << 10;
            constexpr double kBytesPerSecond = 120.0 * 1024 * 1024;
            auto start = Clock::now();
            for (std::size_t at = 0; at < r.archive.size(); at += kSlice) {
                std::this_thread::sleep_until(
                    start +
                    std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(static_cast<double>(at) / kBytesPerSecond)));
                if (!c.send(std::string_view(r.archive).substr(at, kSlice))) return;
            }
        });
        server.route("/release.tar.gz", [&r](const HttpRequest&, Connection& c) {
            // Headers, then the body without a copy of it.
            c.send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                   "Content-Length: " +
                   std::to_string(r.archive.size()) + "\r\nConnection: close\r\n\r\n");
            c.send(r.archive);
        });
        std::string url = server.url("/release.tar.gz");
        transferFigures(r, url, dir, "loopback at full speed");
        transferFigures(r, server.url("/paced.tar.gz"), dir, "at 1 Gbit/s");
        if (size == sizes.front()) verifyAndUnpackFigures(r, dir);
        memoryFigures(r, url, dir);
    }
    return 0;
}
