/*
 * Answers the "path" command family. It resolves the user's standard directories for a kind
 * number, and it does lexical arithmetic on "/"-separated path texts without touching the file
 * system. A request goes from pathFamily's handler into serve, which branches on the command name.
 * "resolve_directory" gathers fresh DirectoryFacts from the environment, looks the kind up in the
 * injected table (macOS or Linux) and then appends the caller's path. The arithmetic commands end
 * in normalized, which splits a text with pieces and rebuilds it with joined. Parent and name
 * queries use components instead, so a leading "." survives them.
 */
#include "commands/path_family.h"

#include "base/ascii.h"
#include "base/executable.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

namespace pensly::commands {

namespace {

// The failure text that the directory lookups share, so the page sees one message whichever table
// or branch found nothing.
constexpr std::string_view kUnknownPath = "unknown path";

// A backslash counts as a separator here even though pieces splits on "/" only, so pushPath adds
// no "/" after a base that ends in a backslash.
bool endsWithSeparator(std::string_view text) {
    return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

// Non-empty pieces between "/" separators.
std::vector<std::string_view> pieces(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // The loop runs one step past the last separator so the final piece is taken. Empty pieces
    // from "//" or from a leading or trailing "/" are skipped, so "/a//b/" gives "a" and "b".
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Joins the first `count` parts. An absolute result starts with "/", so zero parts give "/" for an
// absolute path and the empty text for a relative one.
std::string joined(const std::vector<std::string_view>& parts, std::size_t count, bool absolute) {
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    return out;
}

// "." dropped, each ".." removing the component before it (and nothing at
// the start); `trailing` keeps a final separator of the input.
std::string normalized(std::string_view path, bool trailing) {
    std::vector<std::string_view> stack;
    for (auto part : pieces(path)) {
        if (part == ".") continue;
        if (part == "..") {
            if (!stack.empty()) stack.pop_back();
            continue;
        }
        stack.push_back(part);
    }
    // Example: "/a/./b/../c/" leaves "a" and "c" on the stack and gives "/a/c", or "/a/c/" with
    // `trailing` set. A relative "../x" gives "x".
    std::string out = joined(stack, stack.size(), isAbsolutePath(path));
    // Only a relative path can come out empty here. "." and ".." are returned as they came, while
    // "a/.." yields the empty text, which joinPaths turns into ".".
    if (out.empty()) {
        if (path == "." || path == "..") return std::string(path);
        return out;
    }
    // The check on `out` keeps a second separator off a root result, as when "/a/../" gives "/".
    if (trailing && endsWithSeparator(path) && !endsWithSeparator(out)) out += '/';
    return out;
}

// The components that name something, as parent/name queries see them: a
// "." is kept only at the start of a relative path.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    for (auto part : pieces(path)) {
        // Example: "./a/." gives "." and "a", while "/./a" and "a/./b" drop every ".". ".." is
        // kept as it is, since these queries do not resolve it.
        if (part == "." && !(out.empty() && !isAbsolutePath(path))) continue;
        out.push_back(part);
    }
    return out;
}

std::optional<std::string_view> fileName(std::string_view path) {
    auto parts = components(path);
    // A last component of "." or "..", or no component at all (as for "/" or ""), names no file,
    // so basename and extname fail for it.
    if (parts.empty() || parts.back() == "." || parts.back() == "..") return std::nullopt;
    return parts.back();
}

void pushPath(std::string& base, std::string_view piece) {
    // Adds one "/" only when needed and none to an empty base, so pushing onto "" yields the piece
    // itself.
    if (!base.empty() && !endsWithSeparator(base)) base += '/';
    base += piece;
}

std::string under(std::string base, std::string_view rest) {
    pushPath(base, rest);
    return base;
}

bool usableAbsolute(const std::string* value) {
    // A null pointer stands for an unset variable. Empty and relative values are treated as if
    // unset.
    return value && !value->empty() && value->front() == '/';
}

const std::string* lookup(const std::map<std::string, std::string>& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

Result<std::string> fromHome(const DirectoryFacts& facts, std::string_view rest) {
    // An empty `rest` returns home unchanged, so the Home kind gets no trailing separator.
    if (!facts.home || facts.home->empty()) return fail(std::string(kUnknownPath));
    return rest.empty() ? *facts.home : under(*facts.home, rest);
}

// A base directory variable of the XDG base directory scheme; a relative
// value is invalid there and ignored.
Result<std::string> xdgBase(const DirectoryFacts& facts, const std::string& variable,
                            std::string_view fallback) {
    // Example: XDG_CONFIG_HOME="/x/conf" gives "/x/conf", while an unset, empty or relative value
    // such as "conf" falls back to "<home>/.config", which also fails without a home.
    if (const auto* value = lookup(facts.env, variable); usableAbsolute(value)) return *value;
    return fromHome(facts, fallback);
}

Result<std::string> userDir(const DirectoryFacts& facts, const std::string& key,
                            std::string_view fallback) {
    // userDirs values were made absolute by parseUserDirs. A missing key falls back to a folder
    // under home, such as "<home>/Music".
    if (const auto* value = lookup(facts.userDirs, key); usableAbsolute(value)) return *value;
    return fromHome(facts, fallback);
}

Result<std::string> withIdentifier(Result<std::string> base, const DirectoryFacts& facts,
                                   std::string_view suffix = {}) {
    // A failed base is passed on unchanged. Otherwise the result is "<base>/<identifier>", with
    // the optional suffix below it, as in "<home>/.local/state/<identifier>/logs" for AppLog.
    PENSLY_TRY_ASSIGN(auto directory, std::move(base));
    std::string out = under(std::move(directory), facts.identifier);
    if (!suffix.empty()) pushPath(out, suffix);
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives the empty text, which parseUserDirs turns into an empty
    // map.
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::optional<std::string> homeDirectory() {
    // A set, non-empty HOME wins. Otherwise the home comes from the password database entry of the
    // real user id, and nothing is returned if that entry has no directory.
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may report no limit as -1; a fixed buffer size is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
        return std::string(found->pw_dir);
    return std::nullopt;
}

} // namespace

std::optional<DirectoryKind> directoryKindFrom(std::uint32_t value) {
    // The enum's values run without gaps from 1 to 23, so every number inside this range casts to
    // a named kind.
    if (value < 1 || value > 23) return std::nullopt;
    return static_cast<DirectoryKind>(value);
}

std::map<std::string, std::string> parseUserDirs(std::string_view content, std::string_view home) {
    std::map<std::string, std::string> out;
    std::istringstream lines{std::string(content)};
    std::string line;
    while (std::getline(lines, line)) {
        std::string text = std::string(ascii::trim(line));
        if (text.empty() || text.front() == '#') continue;
        auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        std::string key = std::string(ascii::trim(std::string_view(text).substr(0, equals)));
        std::string value = std::string(ascii::trim(std::string_view(text).substr(equals + 1)));
        // Only keys of the form XDG_<NAME>_DIR count, and the value must be wrapped in double
        // quotes, which the loop below strips.
        if (!key.starts_with("XDG_") || !key.ends_with("_DIR")) continue;
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        std::string raw;
        for (std::size_t i = 1; i + 1 < value.size(); ++i) {
            if (value[i] == '\\' && i + 2 < value.size()) ++i;
            raw += value[i];
        }
        std::string path;
        if (raw == "$HOME" || raw.starts_with("$HOME/")) {
            if (home.empty()) continue;
            // substr(5) drops "$HOME" but keeps its "/". With home "/home/u", "$HOME/Music" gives
            // "/home/u/Music", and "$HOME" alone gives "/home/u". With no home known, the line is
            // skipped.
            path = std::string(home) + raw.substr(5);
        } else if (raw.starts_with('/')) {
            path = raw;
        } else {
            continue; // only $HOME-relative or absolute values are meaningful
        }
        // Trailing separators are trimmed, but a lone "/" is kept.
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        // A later line for the same key replaces an earlier one.
        out[key] = path;
    }
    return out;
}

Result<std::string> macosDirectory(DirectoryKind kind, const DirectoryFacts& facts) {
    using K = DirectoryKind;
    switch (kind) {
    case K::Audio:
        return fromHome(facts, "Music");
    case K::Cache:
        return fromHome(facts, "Library/Caches");
    case K::Config:
    // Config, Data and LocalData share one folder, and so do the three App kinds built on it
    // below.
    case K::Data:
    case K::LocalData:
        return fromHome(facts, "Library/Application Support");
    case K::Document:
        return fromHome(facts, "Documents");
    case K::Download:
        return fromHome(facts, "Downloads");
    case K::Picture:
        return fromHome(facts, "Pictures");
    case K::Public:
        return fromHome(facts, "Public");
    case K::Video:
        return fromHome(facts, "Movies");
    case K::Resource:
        return facts.resourceDir;
    case K::Temp:
        return facts.tempDir;
    case K::AppConfig:
    case K::AppData:
    case K::AppLocalData:
        return withIdentifier(fromHome(facts, "Library/Application Support"), facts);
    case K::AppCache:
        return withIdentifier(fromHome(facts, "Library/Caches"), facts);
    case K::AppLog:
        return withIdentifier(fromHome(facts, "Library/Logs"), facts);
    case K::Desktop:
        return fromHome(facts, "Desktop");
    case K::Font:
        return fromHome(facts, "Library/Fonts");
    case K::Home:
        return fromHome(facts, "");
    // These three kinds have no macOS location and fall through to "unknown path".
    case K::Executable:
    case K::Runtime:
    case K::Template:
        break;
    }
    return fail(std::string(kUnknownPath));
}

Result<std::string> linuxDirectory(DirectoryKind kind, const DirectoryFacts& facts) {
    using K = DirectoryKind;
    // Each base is computed only in the branch that asks for it. The App kinds reuse the same
    // bases with the identifier appended.
    auto config = [&] { return xdgBase(facts, "XDG_CONFIG_HOME", ".config"); };
    auto data = [&] { return xdgBase(facts, "XDG_DATA_HOME", ".local/share"); };
    auto cache = [&] { return xdgBase(facts, "XDG_CACHE_HOME", ".cache"); };
    switch (kind) {
    case K::Audio:
        return userDir(facts, "XDG_MUSIC_DIR", "Music");
    case K::Cache:
        return cache();
    case K::Config:
        return config();
    case K::Data:
    case K::LocalData:
        return data();
    case K::Document:
        return userDir(facts, "XDG_DOCUMENTS_DIR", "Documents");
    case K::Download:
        return userDir(facts, "XDG_DOWNLOAD_DIR", "Downloads");
    case K::Picture:
        return userDir(facts, "XDG_PICTURES_DIR", "Pictures");
    case K::Public:
        return userDir(facts, "XDG_PUBLICSHARE_DIR", "Public");
    case K::Video:
        return userDir(facts, "XDG_VIDEOS_DIR", "Videos");
    case K::Resource:
        return facts.resourceDir;
    case K::Temp:
        return facts.tempDir;
    case K::AppConfig:
        return withIdentifier(config(), facts);
    case K::AppData:
    case K::AppLocalData:
        return withIdentifier(data(), facts);
    case K::AppCache:
        return withIdentifier(cache(), facts);
    // The state directory is where XDG puts logs; "logs" keeps them apart
    // from other state the application may keep there.
    case K::AppLog:
        return withIdentifier(xdgBase(facts, "XDG_STATE_HOME", ".local/state"), facts, "logs");
    case K::Desktop:
        return userDir(facts, "XDG_DESKTOP_DIR", "Desktop");
    case K::Executable:
        return xdgBase(facts, "XDG_BIN_HOME", ".local/bin");
    case K::Font: {
        // Font fails whenever the data base does, since it is "<data>/fonts".
        PENSLY_TRY_ASSIGN(auto base, data());
        return under(std::move(base), "fonts");
    }
    case K::Home:
        return fromHome(facts, "");
    case K::Runtime:
        // Only the session manager knows it; there is no fallback.
        if (const auto* value = lookup(facts.env, "XDG_RUNTIME_DIR"); usableAbsolute(value))
            return *value;
        return fail(std::string(kUnknownPath));
    case K::Template:
        return userDir(facts, "XDG_TEMPLATES_DIR", "Templates");
    }
    // Reached only for a value that matches no enumerator.
    return fail(std::string(kUnknownPath));
}

Result<std::string> systemDirectory(DirectoryKind kind, const DirectoryFacts& facts) {
#if defined(__APPLE__)
    // The choice is made at compile time; the other table is still compiled and can be called
    // directly.
    return macosDirectory(kind, facts);
#else
    return linuxDirectory(kind, facts);
#endif
}

std::string macosResourceDirectory(std::string_view executableDir) {
    std::string path(executableDir);
    pushPath(path, "../Resources");
    // Example: "/X.app/Contents/MacOS" becomes "/X.app/Contents/MacOS/../Resources" and folds to
    // "/X.app/Contents/Resources".
    return normalized(path, false);
}

std::string linuxResourceDirectory(std::string_view executableDir, std::string_view identifier) {
    std::string path(executableDir);
    pushPath(path, "../share");
    pushPath(path, identifier);
    // Example: "/usr/bin" with identifier <id> becomes "/usr/bin/../share/<id>" and folds to
    // "/usr/share/<id>".
    return normalized(path, false);
}

std::string appendToDirectory(DirectoryKind kind, const std::string& directory,
                              std::string_view path) {
    // An empty path answers the directory itself, for every kind.
    if (path.empty()) return directory;
    std::string out = directory;
    if (kind != DirectoryKind::Resource) {
        // For non-resource kinds an absolute path replaces the directory outright: Cache with
        // "/etc/x" answers "/etc/x".
        if (isAbsolutePath(path)) return std::string(path);
        pushPath(out, path);
        return out;
    }
    // Resources packaged from outside the source tree are stored under
    // these names, so that a path can never climb out of the directory.
    if (isAbsolutePath(path)) pushPath(out, "_root_");
    // Example: under "<res>", "../a/./b" gives "<res>/_up_/a/b" and "/etc/x" gives
    // "<res>/_root_/etc/x". No normalisation runs afterwards.
    for (auto part : pieces(path)) {
        if (part == ".") continue;
        pushPath(out, part == ".." ? std::string_view("_up_") : part);
    }
    return out;
}

DirectoryFacts currentDirectoryFacts(const std::string& identifier, std::string_view os) {
    // Reads the environment afresh on every call, and serve calls this on every resolve_directory
    // request.
    DirectoryFacts facts;
    facts.identifier = identifier;
    facts.home = homeDirectory();
    // Only these six variables are copied. An unset one is absent from the map, while a set but
    // empty one is kept and later ignored by usableAbsolute.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "XDG_BIN_HOME", "XDG_RUNTIME_DIR"})
        if (const char* value = std::getenv(name)) facts.env[name] = value;

    std::error_code error;
    auto temp = std::filesystem::temp_directory_path(error);
    // If the temp directory cannot be determined, "/tmp" is used.
    facts.tempDir = error ? "/tmp" : normalized(temp.string(), false);

    // Without a resolvable executable path, resourceDir stays empty, and the Resource kind then
    // answers the empty text rather than failing.
    if (auto exe = resolvedExecutablePath()) {
        const std::string exeDir = exe->parent_path().string();
        auto dir = os == "macos" ? macosResourceDirectory(exeDir)
                                 : linuxResourceDirectory(exeDir, identifier);
        // weakly_canonical resolves the existing prefix and keeps the rest lexical. On error the
        // lexically normalised path is kept as it was.
        auto canonical = std::filesystem::weakly_canonical(dir, error);
        facts.resourceDir = error ? dir : normalized(canonical.string(), false);
    }

    // This must run after home and env are filled, since the config base comes from them. Without
    // either, userDirs stays empty and each user folder falls back to its default.
    if (auto config = xdgBase(facts, "XDG_CONFIG_HOME", ".config"))
        facts.userDirs =
            parseUserDirs(readFile(under(*config, "user-dirs.dirs")), facts.home.value_or(""));
    return facts;
}

std::string normalizePath(std::string_view path) {
    return normalized(path, true);
}

std::string joinPaths(const std::vector<std::string>& paths) {
    std::string text;
    for (const auto& path : paths) {
        // An empty element adds nothing; with a separator after it, it would
        // turn a relative join into an absolute path.
        if (path.empty()) continue;
        // Example: {"a", "", "/b", "../c"} builds "a//b/../c/", which normalises to the relative
        // "a/c". A later absolute element does not restart the join.
        text += path;
        if (!endsWithSeparator(path)) text += '/';
    }
    std::string out = normalized(text, false);
    // A relative join that cancels out, like {"a", ".."}, or an empty list answers "." instead of
    // the empty text.
    return out.empty() ? "." : out;
}

std::string resolvePaths(std::string_view cwd, const std::vector<std::string>& paths) {
    std::string buffer(cwd);
    for (const auto& path : paths) {
        if (path.empty()) continue;
        // Example: cwd "/home/u" with {"a", "/etc", "b/.."} gives "/etc". An absolute element
        // restarts the buffer, and later elements are appended to it.
        if (isAbsolutePath(path))
            buffer = path;
        else
            pushPath(buffer, path);
    }
    return normalized(buffer, false);
}

Result<std::string> dirnameOf(std::string_view path) {
    auto parts = components(path);
    // The parent is every component but the last, with ".." left unresolved. "/a/b" gives "/a",
    // "/a" gives "/", "./a" gives ".", and a bare "a" gives the empty text.
    if (parts.empty()) return fail("path does not have a parent");
    return joined(parts, parts.size() - 1, isAbsolutePath(path));
}

Result<std::string> extnameOf(std::string_view path) {
    auto name = fileName(path);
    if (name) {
        // A leading dot starts a hidden name, not an extension.
        auto dot = name->rfind('.');
        // Only the text after the last dot counts: "a.tar.gz" gives "gz", and "a." gives the empty
        // text rather than failing.
        if (dot != std::string_view::npos && dot > 0) return std::string(name->substr(dot + 1));
    }
    return fail("path does not have an extension");
}

Result<std::string> basenameOf(std::string_view path, std::optional<std::string_view> ext) {
    auto name = fileName(path);
    if (!name) return fail("path does not have a basename");
    std::string_view base = *name;
    // The suffix is removed only when given, non-empty and present: "/x/report.txt" with ".txt"
    // gives "report", and with ".md" it stays "report.txt".
    if (ext && !ext->empty() && base.ends_with(*ext)) base.remove_suffix(ext->size());
    return std::string(base);
}

bool isAbsolutePath(std::string_view path) {
    // Only a leading "/" makes a path absolute; a backslash or a drive letter does not.
    return !path.empty() && path.front() == '/';
}

namespace {

Result<DirectoryKind> readDirectoryKind(const nlohmann::json& value) {
    // The u32 conversion runs first, so a value that is not a number fails there before the range
    // check.
    PENSLY_TRY_ASSIGN(auto number, bridge::convert::u32(value));
    auto kind = directoryKindFrom(number);
    if (!kind) return fail(fmt::format("unknown directory kind {}, expected 1 to 23", number));
    return *kind;
}

Result<nlohmann::json> serve(const std::string& command, const bridge::Args& args,
                             const std::string& identifier, DirectoryTable table) {
    if (command == "resolve_directory") {
        PENSLY_TRY_ASSIGN(auto kind, args.custom<DirectoryKind>("directory", readDirectoryKind));
        PENSLY_TRY_ASSIGN(auto path, args.optString("path"));
        // The facts are read on every request, so changes to user-dirs.dirs show up without a
        // restart.
        PENSLY_TRY_ASSIGN(auto directory, table(kind, currentDirectoryFacts(identifier)));
        return appendToDirectory(kind, directory, path.value_or(""));
    }
    if (command == "resolve" || command == "join") {
        PENSLY_TRY_ASSIGN(auto paths, args.strings("paths"));
        // "join" answers without the current directory; only "resolve" reads it and fails when it
        // cannot.
        if (command == "join") return joinPaths(paths);
        std::error_code error;
        auto cwd = std::filesystem::current_path(error);
        if (error) return fail("failed to read current dir: " + error.message());
        return resolvePaths(cwd.string(), paths);
    }
    // The remaining commands all require "path", and any command not matched below is answered as
    // basename.
    PENSLY_TRY_ASSIGN(auto path, args.string("path"));
    if (command == "normalize") return normalizePath(path);
    if (command == "is_absolute") return isAbsolutePath(path);
    Result<std::string> answer;
    if (command == "dirname") {
        answer = dirnameOf(path);
    } else if (command == "extname") {
        answer = extnameOf(path);
    } else {
        PENSLY_TRY_ASSIGN(auto ext, args.optString("ext"));
        // ext is forwarded only when given, so without it the name is returned whole.
        answer = ext ? basenameOf(path, *ext) : basenameOf(path, std::nullopt);
    }
    PENSLY_TRY_ASSIGN(auto text, std::move(answer));
    return text;
}

} // namespace

bridge::CommandFamily pathFamily(std::string identifier, DirectoryTable table) {
    // The handler captures the identifier and the table pointer by value, so the family keeps its
    // own copies.
    return {"path", bridge::servedBy({"resolve_directory", "resolve", "normalize", "join",
                                      "dirname", "extname", "basename", "is_absolute"},
                                     [identifier = std::move(identifier),
                                      table](bridge::Invocation& call) -> Result<bridge::Answer> {
                                         return serve(call.command, call.args(), identifier, table);
                                     })};
}

} // namespace pensly::commands
