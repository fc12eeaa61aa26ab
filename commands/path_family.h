#pragma once
// The "path" family: the user's standard directories and path arithmetic on
// texts, with "/" as the separator.
//
// Directory tables are pure functions of the facts they are given, so that
// both the Linux table and the macOS one can be tested on any machine; only
// currentDirectoryFacts() reads the environment.
#include "base/result.h"
#include "bridge/dispatcher.h"
#include "bridge/protocol.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pensly::commands {

// The base directories of "resolve_directory", as the page sends them.
enum class DirectoryKind : std::uint32_t {
    Audio = 1,
    Cache = 2,
    Config = 3,
    Data = 4,
    LocalData = 5,
    Document = 6,
    Download = 7,
    Picture = 8,
    Public = 9,
    Video = 10,
    Resource = 11,
    Temp = 12,
    AppConfig = 13,
    AppData = 14,
    AppLocalData = 15,
    AppCache = 16,
    AppLog = 17,
    Desktop = 18,
    Executable = 19,
    Font = 20,
    Home = 21,
    Runtime = 22,
    Template = 23,
};

std::optional<DirectoryKind> directoryKindFrom(std::uint32_t value);

// What the directory tables are computed from.
struct DirectoryFacts {
    std::optional<std::string> home; // absent: no home directory
    std::string identifier;          // the application's reverse-DNS identifier
    std::string resourceDir;         // already in canonical form
    std::string tempDir;
    // Environment variables that matter (XDG_CONFIG_HOME, XDG_DATA_HOME,
    // XDG_CACHE_HOME, XDG_STATE_HOME, XDG_BIN_HOME, XDG_RUNTIME_DIR).
    std::map<std::string, std::string> env;
    // The user's directories from $XDG_CONFIG_HOME/user-dirs.dirs, already
    // parsed (XDG_DOCUMENTS_DIR -> /home/u/Documents, ...).
    std::map<std::string, std::string> userDirs;
};

// The text of user-dirs.dirs: lines XDG_<NAME>_DIR="$HOME/..." or with an
// absolute path; comments and malformed lines are skipped.
std::map<std::string, std::string> parseUserDirs(std::string_view content, std::string_view home);

// The directory of a kind, or "unknown path".
Result<std::string> macosDirectory(DirectoryKind kind, const DirectoryFacts& facts);
Result<std::string> linuxDirectory(DirectoryKind kind, const DirectoryFacts& facts);
// The table of the system this is built for: one of the two above.
Result<std::string> systemDirectory(DirectoryKind kind, const DirectoryFacts& facts);

// Where packaged resources live on Linux: <exe dir>/../share/<identifier>,
// lexically normalised (the caller canonicalises what exists).
std::string linuxResourceDirectory(std::string_view executableDir, std::string_view identifier);
// In a macOS bundle: <exe dir>/../Resources (Contents/Resources), likewise.
std::string macosResourceDirectory(std::string_view executableDir);

// "path" appended to a resolved directory: as a path for every kind but
// Resource (an absolute text replaces the directory; an empty one adds
// nothing), component by component with "_root_" and "_up_" for Resource.
std::string appendToDirectory(DirectoryKind kind, const std::string& directory,
                              std::string_view path);

// The environment of this process, read now; the resource directory by the
// rule of the system named `os` ("macos": the bundle's, else the Linux one).
DirectoryFacts currentDirectoryFacts(const std::string& identifier,
                                     std::string_view os = bridge::kOsName);

// Path arithmetic, as the commands of the same names answer.
std::string normalizePath(std::string_view path);
std::string joinPaths(const std::vector<std::string>& paths);
std::string resolvePaths(std::string_view cwd, const std::vector<std::string>& paths);
Result<std::string> dirnameOf(std::string_view path);
Result<std::string> extnameOf(std::string_view path);
Result<std::string> basenameOf(std::string_view path, std::optional<std::string_view> ext);
bool isAbsolutePath(std::string_view path);

// `directory` decides where each kind points.
using DirectoryTable = Result<std::string> (*)(DirectoryKind, const DirectoryFacts&);
bridge::CommandFamily pathFamily(std::string identifier, DirectoryTable table = systemDirectory);

} // namespace pensly::commands
