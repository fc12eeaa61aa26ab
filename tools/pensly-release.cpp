// The maker's release tool.
//
//   pensly-release pack BUNDLE_DIR OUT.tar.gz
//   pensly-release manifest --out latest.json --version V [--notes N] [--date RFC3339]
//                  --platform KEY --url URL --sig FILE.minisig [--platform ... --url ... --sig ...]
//   pensly-release verify ARCHIVE SIGFILE_OR_BASE64 PUBKEY_FILE_OR_BASE64
//
// Sign the packed archive with the standard tool in between:
//   minisign -S -s release.key -m OUT.tar.gz
#include "base/rfc3339.h"
#include "update/release.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace pensly;

// Prints the three command forms to standard error and returns 2, the status for bad arguments.
// This keeps it apart from failWith's 1, which marks a failed step.
int usage() {
    std::fputs(
        "usage:\n"
        "  pensly-release pack BUNDLE_DIR OUT.tar.gz\n"
        "  pensly-release manifest --out latest.json --version V [--notes N] [--date RFC3339]\n"
        "                 --platform KEY --url URL --sig FILE.minisig [...]\n"
        "  pensly-release verify ARCHIVE SIGFILE_OR_BASE64 PUBKEY_FILE_OR_BASE64\n",
        stderr);
    return 2;
}

// Reports a failed step on standard error and returns 1, which main passes on as the exit status.
int failWith(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

// Reads the whole file in binary mode so bytes are kept as they are. Returns nullopt only when the
// file cannot be opened.
std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A file's contents when the argument names a file, else the argument itself.
std::string fileOrText(const std::string& argument) {
    std::error_code ec;
    // The error_code overload keeps a failed status check from throwing. Such an argument, like an
    // unreadable file, is returned as plain text.
    if (fs::is_regular_file(argument, ec))
        if (auto text = readFile(argument)) return *text;
    return argument;
}

// Current UTC time to the second as YYYY-MM-DDTHH:MM:SSZ, 20 characters, which fits the 32-byte
// buffer.
std::string nowRfc3339() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

// Takes exactly the bundle folder and the output archive. A failure's message from
// packBundleToFile is printed as it is.
int pack(const std::vector<std::string>& args) {
    if (args.size() != 2) return usage();
    auto done = update::packBundleToFile(args[0], args[1]);
    if (!done) return failWith(done.error().message);
    return 0;
}

int manifest(const std::vector<std::string>& args) {
    std::optional<std::string> out;
    update::ReleaseDescription release;
    std::optional<std::string> date;
    // Reads arguments as flag/value pairs. A flag with no value after it, or an unknown flag,
    // prints the usage. A repeated --out, --version, --notes or --date keeps its last value.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        if (i + 1 >= args.size()) return usage();
        const std::string& value = args[++i];
        if (flag == "--out") {
            out = value;
        } else if (flag == "--version") {
            release.version = value;
        } else if (flag == "--notes") {
            release.notes = value;
        } else if (flag == "--date") {
            date = value;
        } else if (flag == "--platform") {
            // Each --platform starts a new entry with an empty url and signature, and the --url
            // and --sig after it fill that entry. In --platform a --url x --sig s --platform b, x
            // and s belong to a.
            release.platforms.push_back({value, "", ""});
        } else if (flag == "--url" || flag == "--sig") {
            if (release.platforms.empty()) return failWith(flag + " must follow a --platform");
            auto& p = release.platforms.back();
            if (flag == "--url") {
                p.url = value;
            } else {
                auto text = readFile(value);
                if (!text) return failWith(value + ": cannot be read");
                // Stores the signature file's text, not its path.
                p.signatureFile = *text;
            }
        } else {
            return usage();
        }
    }
    // --out and --version are required, and every platform needs both a url and a signature before
    // anything is read or written.
    if (!out || release.version.empty()) return usage();
    for (const auto& p : release.platforms)
        if (p.url.empty() || p.signatureFile.empty())
            return failWith("platform " + p.key + " needs both --url and --sig");
    // Without --date the current UTC time is used.
    release.date = date.value_or(nowRfc3339());

    std::optional<std::string> existing;
    std::error_code ec;
    // A feed already at the output path is handed to updateFeed together with the new release. If
    // it exists but cannot be read, the command stops.
    if (fs::exists(*out, ec)) {
        existing = readFile(*out);
        if (!existing) return failWith(*out + ": cannot be read");
    }
    auto feed = update::updateFeed(existing, release);
    if (!feed) return failWith(feed.error().message);
    // The feed goes to a sibling .tmp file first and is renamed over the output only after the
    // stream reports no error. A failed write therefore leaves the previous feed in place.
    fs::path tmp = *out + ".tmp";
    {
        std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
        file << *feed;
        if (!file) return failWith(tmp.string() + ": cannot be written");
    }
    fs::rename(tmp, *out, ec);
    if (ec) return failWith(*out + ": " + ec.message());
    return 0;
}

// Takes the archive, then the signature and the public key, each given as a file path or as the
// text itself. Prints "verified" on success.
int verify(const std::vector<std::string>& args) {
    if (args.size() != 3) return usage();
    auto archive = readFile(args[0]);
    if (!archive) return failWith(args[0] + ": cannot be read");
    std::vector<std::uint8_t> bytes(archive->begin(), archive->end());
    auto verified = update::verifyRelease(bytes, fileOrText(args[1]), fileOrText(args[2]));
    if (!verified) return failWith(verified.error().message);
    std::puts("verified");
    return 0;
}

} // namespace

// The first argument picks the command and the rest are passed to it. A missing or unknown command
// prints the usage and exits 2.
int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "pack") return pack(args);
    if (command == "manifest") return manifest(args);
    if (command == "verify") return verify(args);
    return usage();
}
