/*
 * Builds the scripts a webview injects at document start from the embedded injection order table.
 * Compile-time checks pin down the single entries that take values: the shell-world transport, the
 * launch values and the webview metadata. replacePlaceholder swaps each one's marked object
 * literal for JSON. assemblePageScripts walks the table once and keeps the entries whose condition
 * holds. It sends the transport to the shell's world and everything else to the page's world,
 * merging runs of adjacent shared-scope or joined entries into one script each.
 */
#include "bridge/page_scripts.h"

#include "base/json_text.h"
#include "platform/request_limits.h"

#include <embedded/pensly_page_script_order.h>
#include <embedded/pensly_page_scripts.h>

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace pensly::bridge {

namespace {

using scripts::Form;

constexpr std::size_t kListed = std::size(scripts::kInjectionOrder);

// The index of the one listed script of a form that takes values. Indices,
// not pointers: a sanitizer build does not fold pointer checks at compile
// time.
constexpr std::size_t onlyOfForm(Form form) {
    // kListed marks "not found yet". A throw reached during constant evaluation is not a constant
    // expression, so a form listed twice or not at all stops the build at the constexpr uses below
    // rather than at run time.
    std::size_t found = kListed;
    for (std::size_t i = 0; i < kListed; ++i)
        if (scripts::kInjectionOrder[i].form == form)
            found = found == kListed ? i : throw "listed twice";
    return found != kListed ? found : throw "not listed";
}

constexpr std::size_t kOwnWorld = onlyOfForm(Form::OwnWorld);
constexpr std::size_t kLaunchValues = onlyOfForm(Form::LaunchValues);
static_assert(scripts::kInjectionOrder[kOwnWorld].when == scripts::When::Always,
              "injection_order.txt: the one own-world script is injected always");
constexpr std::size_t kWebviewValues = onlyOfForm(Form::WebviewValues);
static_assert(scripts::kInjectionOrder[kLaunchValues].when == scripts::When::Always,
              "injection_order.txt: the one launch-values script is injected always");
static_assert(scripts::kInjectionOrder[kWebviewValues].when == scripts::When::Always,
              "injection_order.txt: the one webview-values script is injected always");

} // namespace

Result<std::string> replacePlaceholder(std::string_view script, std::string_view marker,
                                       std::string_view json) {
    auto at = script.find(marker);
    // Zero or two occurrences both fail: searching again from at + 1 finds any second copy.
    if (at == std::string_view::npos || script.find(marker, at + 1) != std::string_view::npos)
        return fail(fmt::format("page script placeholder {} must occur exactly once", marker));
    std::size_t i = at + marker.size();
    // Only spaces and newlines may sit between marker and literal; a tab or a comment there fails
    // the script.
    while (i < script.size() && (script[i] == ' ' || script[i] == '\n'))
        ++i;
    if (i >= script.size() || script[i] != '{')
        return fail(
            fmt::format("page script placeholder {} is not followed by an object literal", marker));
    // The placeholder literal holds no braces inside strings, so counting
    // them finds its end.
    int depth = 0;
    std::size_t end = i;
    // Example: with marker M in "a=M {x:{y:1}};", depth goes 1, 2, 1, 0 at the last brace, and the
    // result is "a=" + json + ";", so the marker itself is removed too.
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

Result<BridgeScripts> renderBridgeScripts(std::string_view bridgeKey, std::string_view osName,
                                          std::string_view fetchCommand) {
    // Only the transport half, for the shell's world, carries the key and the call size limit; the
    // page half gets the OS name and fetch command.
    nlohmann::json transport = {{"key", std::string(bridgeKey)},
                                {"maxCall", platform::kMaxCallBytes}};
    nlohmann::json page = {{"os", std::string(osName)},
                           {"fetchCommand", std::string(fetchCommand)}};
    BridgeScripts out;
    PENSLY_TRY_ASSIGN(out.transport,
                      replacePlaceholder(scripts::kInjectionOrder[kOwnWorld].text(),
                                         "/*PENSLY_TRANSPORT_CONFIG*/", dumpJsonAscii(transport)));
    PENSLY_TRY_ASSIGN(out.page,
                      replacePlaceholder(scripts::kInjectionOrder[kLaunchValues].text(),
                                         "/*PENSLY_BRIDGE_CONFIG*/", dumpJsonAscii(page)));
    return out;
}

Result<std::string> renderMetadataScript(std::string_view windowLabel,
                                         std::string_view webviewLabel) {
    nlohmann::json metadata = {{"currentWindow", {{"label", std::string(windowLabel)}}},
                               {"currentWebview", {{"label", std::string(webviewLabel)}}}};
    return replacePlaceholder(scripts::kInjectionOrder[kWebviewValues].text(),
                              "/*PENSLY_METADATA*/", dumpJsonAscii(metadata));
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

namespace {

// Adjacent scripts of these forms are one injected script.
bool joinsWithNeighbours(Form form) {
    return form == Form::SharedScope || form == Form::Joined;
}

// The texts of one run of adjacent shared-scope or joined scripts.
std::string joinGroup(Form form, const std::vector<std::string_view>& parts) {
    std::string out;
    // A shared-scope run shares one strict-mode function, so its parts see each other's top-level
    // declarations while these stay out of the global scope. A joined run is just its texts
    // separated by newlines.
    if (form == Form::SharedScope) {
        out = "(function () {\n'use strict';\n";
        for (auto part : parts) {
            out.append(part);
            out.push_back('\n');
        }
        out += "})();\n";
        return out;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.push_back('\n');
        out.append(parts[i]);
    }
    return out;
}

} // namespace

std::string coreBundleScript() {
    std::vector<std::string_view> parts;
    // Every shared-scope entry goes into this one bundle, whatever its condition and wherever it
    // sits in the table.
    for (const auto& entry : scripts::kInjectionOrder)
        if (entry.form == Form::SharedScope) parts.push_back(entry.text());
    return joinGroup(Form::SharedScope, parts);
}

std::string wrapInOwnScope(std::string_view script) {
    std::string out = "(function () { ";
    out.append(script);
    out += " })();";
    return out;
}

Result<PageScripts> assemblePageScripts(const PageScriptInputs& inputs) {
    // The metadata is rendered first, so a broken placeholder fails the whole assembly before any
    // script is chosen.
    PENSLY_TRY_ASSIGN(auto metadata, renderMetadataScript(inputs.windowLabel, inputs.webviewLabel));
    // Always applies; PageApi applies when inputs.pageApi is set; Family applies when the entry's
    // family is among the registered ones.
    auto applies = [&](const scripts::OrderedScript& entry) {
        switch (entry.when) {
        case scripts::When::Always:
            return true;
        case scripts::When::PageApi:
            return inputs.pageApi;
        case scripts::When::Family:
            return std::ranges::find(inputs.families, entry.family) != inputs.families.end();
        }
        return false;
    };
    PageScripts scripts;
    std::vector<std::string>& out = scripts.page;
    std::vector<std::string_view> group;
    Form groupForm = Form::Alone;
    auto endGroup = [&] {
        if (!group.empty()) out.push_back(joinGroup(groupForm, group));
        group.clear();
    };
    for (const auto& entry : scripts::kInjectionOrder) {
        // A run breaks on any entry that does not join or has another form, even one that is then
        // skipped. So shared-scope A, a skipped Alone entry, then shared-scope C give two scripts,
        // A and C, not one.
        if (!joinsWithNeighbours(entry.form) || entry.form != groupForm) endGroup();
        groupForm = entry.form;
        if (!applies(entry)) continue;
        switch (entry.form) {
        case Form::OwnWorld:
            // The value-taking forms push their rendered copies, not the table's text: the
            // transport to the shell's world, the launch values and the metadata to the page's
            // world.
            scripts.shellWorld.push_back(inputs.bridge.transport);
            break;
        case Form::Alone:
            out.emplace_back(entry.text());
            break;
        case Form::LaunchValues:
            out.push_back(inputs.bridge.page);
            break;
        case Form::WebviewValues:
            out.push_back(metadata);
            break;
        case Form::OwnScope:
            out.push_back(wrapInOwnScope(entry.text()));
            break;
        case Form::SharedScope:
        case Form::Joined:
            group.push_back(entry.text());
            break;
        }
    }
    // The last run is flushed here, since no later entry ends it.
    endGroup();
    return scripts;
}

} // namespace pensly::bridge
