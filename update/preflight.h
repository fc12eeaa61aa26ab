#pragma once
// The check an update passes before it may replace the installed program:
// the unpacked release's own program is started from the extraction folder
// in its check mode ("--preflight"), with every symbol bound at load
// (LD_BIND_NOW; on macOS DYLD_BIND_AT_LAUNCH) and without a display, so a
// missing library, a missing symbol, a truncated or foreign executable, or
// missing compiled-in resources fail there and then. It must answer, within
// the time limit, with exactly the version the feed offered; and the offered
// version must be newer than the running one unless the page allowed
// downgrades. On macOS the new bundle's code signature must also be valid
// and, when the running bundle is signed, be the same team's.
//
// Every refusal reads "The update was refused: <reason>".
#include "base/result.h"
#include "base/semver.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace pensly::update {

inline constexpr const char* kPreflightOption = "--preflight";

// What the program prints in its check mode: the version and a line break.
std::string preflightAnswer(const std::string& version);

struct PreflightExpectation {
    std::string offeredVersion;
    Version runningVersion;
    bool allowDowngrades = false;
    // Generous for a loaded machine; a healthy program answers in well under
    // a second.
    std::chrono::milliseconds timeout{10000};
    // The running application folder (macOS: its bundle), for the signature
    // comparison.
    std::filesystem::path runningFolder;
};

// The version rules alone: the offered version against the running one.
Result<void> checkOfferedVersion(const std::string& offered, const Version& running,
                                 bool allowDowngrades);

// The program's answer against the offered version.
Result<void> checkAnsweredVersion(const std::string& answer, const std::string& offered);

// The whole check of an unpacked release whose program is `program`.
Result<void> preflightRelease(const std::filesystem::path& unpackedFolder,
                              const std::filesystem::path& program,
                              const PreflightExpectation& expected);

// macOS: the new bundle's signature is valid and, when the running bundle is
// signed, made by the same team. Elsewhere: nothing to check.
Result<void> checkCodeSignature(const std::filesystem::path& newBundle,
                                const std::filesystem::path& runningBundle);

// The refusal text for a reason.
std::string refusalText(const std::string& reason);

} // namespace pensly::update
