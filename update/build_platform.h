#pragma once
// What this build is, in the release feed's names: the parts of its
// PlatformKey ("darwin-aarch64-app", "linux-x86_64", ...).
#include <string_view>

namespace pensly::update {

#if defined(__APPLE__)
inline constexpr std::string_view kBuildOs = "darwin";
#else
inline constexpr std::string_view kBuildOs = "linux";
#endif

#if defined(__aarch64__) || defined(__arm64__)
inline constexpr std::string_view kBuildArch = "aarch64";
#else
inline constexpr std::string_view kBuildArch = "x86_64";
#endif

// A macOS release is the .app folder; a Linux one the application folder.
inline constexpr std::string_view kBuildBundleType = "app";

} // namespace pensly::update
