#pragma once
// A webview: WKWebView with the shell's schemes, scripts, message handler,
// rules and file drags.
#include "platform/macos/webkit_imports.h"
#include "platform/platform.h"

#include <memory>

@class PenslyWebView;
@class PenslyWebviewDelegate;

namespace pensly::platform::macos {

class MacWebview final : public Webview {
public:
    static Result<std::unique_ptr<MacWebview>> create(WebviewSpec spec, NSRect frame);
    ~MacWebview() override;

    const std::string& label() const override { return spec_.label; }
    void evaluateScript(const std::string& script) override;
    std::string currentUrl() const override;
    PixelPosition position() const override;
    PixelSize size() const override;
    void editingCommand(EditingCommand command) override;
    void reload() override;

    NSView* view() const;
    const WebviewSpec& spec() const { return spec_; }
    // A message from the page, already known to come from the main frame.
    void message(std::string frameUrl, std::string text);
    void drag(DragEvent::Kind kind, std::vector<std::string> paths, NSPoint inView);

private:
    explicit MacWebview(WebviewSpec spec) : spec_(std::move(spec)) {}

    WebviewSpec spec_;
    PenslyWebView* view_ = nil;
    PenslyWebviewDelegate* delegate_ = nil;
};

} // namespace pensly::platform::macos
