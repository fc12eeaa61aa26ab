#include "bridge/page_scripts.h"

#include "base/json_text.h"
#include "platform/request_limits.h"

#include <embedded/pensly_page_scripts.h>

#include <fmt/format.h>

namespace pensly::bridge {

Result<std::string> replacePlaceholder(std::string_view script, std::string_view marker,
                                       std::string_view json) {
    auto at = script.find(marker);
    if (at == std::string_view::npos || script.find(marker, at + 1) != std::string_view::npos)
        return fail(fmt::format("page script placeholder {} must occur exactly once", marker));
    std::size_t i = at + marker.size();
    while (i < script.size() && (script[i] == ' ' || script[i] == '\n'))
        ++i;
    if (i >= script.size() || script[i] != '{')
        return fail(
            fmt::format("page script placeholder {} is not followed by an object literal", marker));
    // The placeholder literal holds no braces inside strings, so counting
    // them finds its end.
    int depth = 0;
    std::size_t end = i;
    for (; end < script.size(); ++end) {
        if (script[end] == '{')
            ++depth;
        else if (script[end] == '}' && --depth == 0)
            break;
    }
    if (end >= script.size())
        return fail(fmt::format("page script placeholder {} is not closed", marker));
    std::string out;
    out.reserve(script.size() + json.size());
    out.append(script.substr(0, at));
    out.append(json);
    out.append(script.substr(end + 1));
    return out;
}

Result<std::string> renderBridgeScript(std::string_view bridgeKey, std::string_view osName,
                                       std::string_view fetchCommand) {
    nlohmann::json config = {{"key", std::string(bridgeKey)},
                             {"os", std::string(osName)},
                             {"fetchCommand", std::string(fetchCommand)},
                             {"maxCall", platform::kMaxCallBytes}};
    return replacePlaceholder(scripts::bridge_js(), "/*PENSLY_BRIDGE_CONFIG*/",
                              dumpJsonAscii(config));
}

Result<std::string> renderMetadataScript(std::string_view windowLabel,
                                         std::string_view webviewLabel) {
    nlohmann::json metadata = {{"currentWindow", {{"label", std::string(windowLabel)}}},
                               {"currentWebview", {{"label", std::string(webviewLabel)}}}};
    return replacePlaceholder(scripts::metadata_js(), "/*PENSLY_METADATA*/",
                              dumpJsonAscii(metadata));
}

std::string messageHandlerScript() {
    return std::string(scripts::message_handler_js());
}
std::string headerScript() {
    return std::string(scripts::header_js());
}
std::string pageApiCoreScript() {
    return std::string(scripts::api_core_js());
}

std::string coreBundleScript() {
    std::string out = "(function () {\n'use strict';\n";
    for (auto part : {scripts::bundle_pattern_js(), scripts::bundle_ipc_js(),
                      scripts::bundle_core_js(), scripts::bundle_event_js()}) {
        out.append(part);
        out.push_back('\n');
    }
    out += "})();\n";
    return out;
}

std::string wrapPluginScript(std::string_view script) {
    std::string out = "(function () { ";
    out.append(script);
    out += " })();";
    return out;
}

Result<std::vector<std::string>> assemblePageScripts(const PageScriptInputs& inputs) {
    PENSLY_TRY_ASSIGN(auto metadata, renderMetadataScript(inputs.windowLabel, inputs.webviewLabel));
    std::vector<std::string> out;
    out.reserve(5 + inputs.pluginScripts.size() + inputs.pageApiScripts.size());
    out.push_back(messageHandlerScript());
    out.push_back(headerScript());
    out.push_back(inputs.bridgeScript);
    out.push_back(std::move(metadata));
    out.push_back(coreBundleScript());
    for (const auto& script : inputs.pluginScripts)
        out.push_back(wrapPluginScript(script));
    for (const auto& script : inputs.pageApiScripts)
        out.push_back(script);
    return out;
}

} // namespace pensly::bridge
