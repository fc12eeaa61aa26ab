/*
 * Wraps a WKWebView for the shell. Instances come only from create, which takes the spec and a
 * frame and returns a Result that can carry an error instead of a webview. The wrapper holds its
 * WebKit view and delegate, and exposes the native view through view(). drag() passes a file drag
 * in, with its kind, paths and point in the view.
 */
#pragma once
// A webview: WKWebView with the shell's schemes, scripts, message handler,
// rules and file drags.
#include "platform/macos/webkit_imports.h"
#include "platform/webview_base.h"

#include <memory>

@class PenslyWebView;
@class PenslyWebviewDelegate;

namespace pensly::platform::macos {

class MacWebview final : public WebviewBase {
public:
    static Result<std::unique_ptr<MacWebview>> create(WebviewSpec spec, NSRect frame);
    ~MacWebview() override;

    void evaluateScript(const std::string& script) override;
    std::string currentUrl() const override;
    PixelPosition position() const override;
    PixelSize size() const override;
    void editingCommand(EditingCommand command) override;
    void reload() override;

    NSView* view() const;
    void drag(DragEvent::Kind kind, std::vector<std::string> paths, NSPoint inView);

private:
    // Private, so the spec reaches WebviewBase only through create.
    explicit MacWebview(WebviewSpec spec) : WebviewBase(std::move(spec)) {}

    PenslyWebView* view_ = nil;
    PenslyWebviewDelegate* delegate_ = nil;
};

} // namespace pensly::platform::macos
