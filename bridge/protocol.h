#pragma once
// Names shared by the native side and the page scripts. The page scripts
// spell the same texts; the page script tests check they agree.
#include <string_view>

namespace pensly::bridge {

inline constexpr std::string_view kCallbackHeader = "Pensly-Callback";
inline constexpr std::string_view kErrorHeader = "Pensly-Error";
inline constexpr std::string_view kKeyHeader = "Pensly-Invoke-Key";
inline constexpr std::string_view kReplyStatusHeader = "Pensly-Response";
inline constexpr std::string_view kChannelIdHeader = "Pensly-Channel-Id";

inline constexpr std::string_view kKeyMember = "__penslyKey";
inline constexpr std::string_view kSerializeHook = "__penslyToIpc";

inline constexpr std::string_view kChannelFamily = "__pensly-channel__";
inline constexpr std::string_view kChannelFetchCommand = "plugin:__pensly-channel__|fetch";
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

inline constexpr std::string_view kBridgeGlobal = "__PENSLY_BRIDGE__";
// Start of every script that runs a page callback.
inline constexpr std::string_view kRunCallback = "window.__PENSLY_BRIDGE__.runCallback";

// The bridge's custom scheme and script message handler.
inline constexpr std::string_view kBridgeScheme = "ipc";
inline constexpr std::string_view kMessageHandler = "ipc";

// Own content is served under pensly://localhost.
inline constexpr std::string_view kOwnContentScheme = "pensly";
inline constexpr std::string_view kOwnContentHost = "localhost";

// The operating-system name given to the page scripts on this build, and the
// platform that capabilities name.
#if defined(__APPLE__)
inline constexpr std::string_view kOsName = "macos";
#else
inline constexpr std::string_view kOsName = "linux";
#endif

} // namespace pensly::bridge
