#pragma once
// The scripts every page receives at document start, assembled from the
// embedded .js files in the order page-scripts/injection_order.txt gives.
// Values that vary per launch or per webview go in as JSON in place of a
// placeholder literal, never by formatting JavaScript.
#include "base/result.h"
#include "bridge/protocol.h"

#include <string>
#include <string_view>
#include <vector>

namespace pensly::bridge {

// The two halves of the bridge transport, rendered once per launch.
struct BridgeScripts {
    // For the shell's own script world: holds the launch's key and sends.
    std::string transport;
    // For the page's world: the operating-system name and the channel fetch
    // command; never the key.
    std::string page;
};
Result<BridgeScripts> renderBridgeScripts(std::string_view bridgeKey,
                                          std::string_view osName = kOsName,
                                          std::string_view fetchCommand = kChannelFetchCommand);

// The bridge object's metadata for one webview.
Result<std::string> renderMetadataScript(std::string_view windowLabel,
                                         std::string_view webviewLabel);

std::string messageHandlerScript();
std::string headerScript();
// The shared-scope scripts (pattern, message routing, core and event) in one
// function scope.
std::string coreBundleScript();
// The start of the page API object with its core member.
std::string pageApiCoreScript();
// "(function () { " + script + " })();"
std::string wrapInOwnScope(std::string_view script);

struct PageScriptInputs {
    BridgeScripts bridge; // from renderBridgeScripts
    std::string windowLabel;
    std::string webviewLabel;
    std::vector<std::string> families; // names of the registered command families
    bool pageApi = false;              // the page API object is injected
};

// What a webview injects at document start, by script world.
struct PageScripts {
    std::vector<std::string> shellWorld; // the shell's own world, first
    std::vector<std::string> page;       // the page's world
};

// The scripts of page-scripts/injection_order.txt that apply, in its order
// and in the forms it gives.
Result<PageScripts> assemblePageScripts(const PageScriptInputs& inputs);

// Replaces `marker` and the object literal right after it with `json`. The
// marker must occur exactly once.
Result<std::string> replacePlaceholder(std::string_view script, std::string_view marker,
                                       std::string_view json);

} // namespace pensly::bridge
