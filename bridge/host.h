#pragma once
// What command families may use of the running application. The application
// object implements it; unit tests use a fake.
#include "platform/platform.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pensly::bridge {

class Host {
public:
    virtual ~Host() = default;
    // Queues work for the main thread; false when the loop has stopped.
    virtual bool runOnMainThread(std::function<void()> task) = 0;
    // True on the main thread while its event loop runs: there windows and
    // webviews may be touched at once.
    virtual bool onLoopThread() const = 0;
    // Runs work on the shared task runner (a fixed pool of worker threads).
    virtual void spawn(std::function<void()> task) = 0;
    // Evaluates a script in a webview; callable from any thread (forwarded to
    // the main thread). Unknown labels are ignored.
    virtual void evaluateScript(const std::string& webviewLabel, std::string script) = 0;
    // Main thread only; nullptr when there is no such window/webview.
    virtual platform::Window* window(const std::string& label) = 0;
    virtual platform::Webview* webview(const std::string& label) = 0;
    virtual platform::Backend& backend() = 0;
    virtual void exit(int code) = 0;
    // Starts the new instance (which holds back until this one has ended),
    // then asks the loop to end; the reason when it cannot be started, and
    // then nothing ends.
    virtual Result<void> restart() = 0;
};

} // namespace pensly::bridge
