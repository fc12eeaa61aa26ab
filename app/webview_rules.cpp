/*
 * Builds the product's webview policy callbacks and its two scheme entries; the media rule asks in
 * the window windowOf returns and answers no when there is none.
 */
#include "app/webview_rules.h"

#include "bridge/protocol.h"

namespace pensly::app {

namespace {

std::string mediaQuestion(platform::MediaRequest request) {
    // Audio and video name both devices, video alone the camera; any other request, including one
    // with neither flag, names the microphone.
    const char* what = request.audio && request.video ? "your camera and microphone"
                       : request.video                ? "your camera"
                                                      : "your microphone";
    return std::string("Allow this page to use ") + what + "?";
}

} // namespace

platform::WebviewRules productWebviewRules(std::function<platform::Window*()> windowOf) {
    platform::WebviewRules rules;
    rules.scriptDialog = [](platform::ScriptDialogKind kind, const std::string&) {
        platform::ScriptDialogAnswer answer;
        // Only BeforeUnload is confirmed, so leaving a page goes ahead while every other dialog
        // kind gets confirmed false.
        answer.confirmed = kind == platform::ScriptDialogKind::BeforeUnload;
        return answer;
    };
    rules.media = [windowOf = std::move(windowOf)](platform::MediaRequest request,
                                                   std::function<void(bool)> decide) {
        platform::Window* window = windowOf ? windowOf() : nullptr;
        if (!window) return decide(false);
        window->ask(mediaQuestion(request), "Allow", "Deny", std::move(decide));
    };
    // A page whose content process ended is reloaded in the same view.
    rules.contentProcessEnded = [](platform::Webview& view) { view.reload(); };
    return rules;
}

std::vector<platform::SchemeSpec>
productSchemes(std::function<void(platform::SchemeRequest, platform::SchemeResponder)> bridge) {
    // An https page may call the bridge scheme only when it counts as secure.
    return {
        {std::string(bridge::kBridgeScheme), std::move(bridge), true, true},
        {std::string(bridge::kOwnContentScheme), nullptr, true, true},
    };
}

} // namespace pensly::app
