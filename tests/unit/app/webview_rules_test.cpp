// The product's webview rules and schemes, as the backend would call them.
#include "app/webview_rules.h"

#include "platform/headless/headless.h"

#include <gtest/gtest.h>

namespace pensly::app {
namespace {

using platform::ScriptDialogKind;

// Rules built with a null window getter must still answer every dialog kind without showing
// anything.
TEST(WebviewRules, ScriptDialogsAnswerWithoutShowingAnything) {
    auto rules = productWebviewRules(nullptr);
    ASSERT_TRUE(rules.scriptDialog);
    EXPECT_FALSE(rules.scriptDialog(ScriptDialogKind::Alert, "hi").text);
    EXPECT_FALSE(rules.scriptDialog(ScriptDialogKind::Confirm, "sure?").confirmed);
    EXPECT_FALSE(rules.scriptDialog(ScriptDialogKind::Prompt, "name?").text);
    // Only BeforeUnload is confirmed, so a page can be left without a question; alerts and prompts
    // give no text, and confirms are declined.
    EXPECT_TRUE(rules.scriptDialog(ScriptDialogKind::BeforeUnload, "leave?").confirmed);
    // New windows and downloads are refused.
    EXPECT_FALSE(rules.newWindow);
    EXPECT_FALSE(rules.download);
}

TEST(WebviewRules, CameraAndMicrophoneAreTheUsersToAllowInThePagesWindow) {
    platform::headless::HeadlessBackend backend;
    auto window = backend.createWindow({}, {}).value();
    // A raw pointer to the headless window the rules will ask, used to script the user's answer
    // and to read back the questions put to them.
    auto* headless = backend.windows.back();
    auto rules = productWebviewRules([&] { return window.get(); });

    struct Case {
        platform::MediaRequest request;
        bool userSaysYes;
        const char* question;
    };
    // As these cases show, the first request field is the microphone and the second the camera;
    // the question names only the devices requested.
    const Case cases[] = {
        {{true, true}, true, "Allow this page to use your camera and microphone?"},
        {{false, true}, false, "Allow this page to use your camera?"},
        {{true, false}, true, "Allow this page to use your microphone?"},
    };
    for (const auto& c : cases) {
        headless->answerYes = c.userSaysYes;
        std::optional<bool> decided;
        // The headless window answers at once, so decided is already set when it is checked below.
        rules.media(c.request, [&](bool allow) { decided = allow; });
        EXPECT_EQ(headless->questions.back(), c.question);
        EXPECT_EQ(decided, c.userSaysYes) << c.question;
    }

    // Without a window to ask in, the answer is no.
    auto windowless = productWebviewRules([] { return nullptr; });
    std::optional<bool> decided;
    // With the getter returning null, no question is asked and the callback receives false.
    windowless.media({true, true}, [&](bool allow) { decided = allow; });
    EXPECT_EQ(decided, false);
}

TEST(WebviewRules, ACrashedPageIsLoadedAgain) {
    platform::headless::HeadlessWebview view(platform::WebviewSpec{});
    // A crashed content process is answered by reloading the view, once per call.
    productWebviewRules(nullptr).contentProcessEnded(view);
    EXPECT_EQ(view.reloads, 1);
}

TEST(WebviewRules, TheBridgeSchemeIsSecureAndServedOwnContentHasNoHandler) {
    int served = 0;
    auto schemes =
        productSchemes([&](platform::SchemeRequest, platform::SchemeResponder) { ++served; });
    // There are two schemes: ipc passes each request to the handler given to productSchemes, which
    // increments served, while pensly is registered as secure and CORS-enabled but has no handler.
    ASSERT_EQ(schemes.size(), 2u);
    EXPECT_EQ(schemes[0].name, "ipc");
    EXPECT_TRUE(schemes[0].secure && schemes[0].corsEnabled);
    schemes[0].handler({}, {});
    EXPECT_EQ(served, 1);
    EXPECT_EQ(schemes[1].name, "pensly");
    EXPECT_TRUE(schemes[1].secure && schemes[1].corsEnabled);
    EXPECT_FALSE(schemes[1].handler);
}

} // namespace
} // namespace pensly::app
