#pragma once
// Events of the run loop, delivered in order to every plugin's hook and then
// to the product's own callback.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pensly::app {

// The one-shot slot through which a receiver of an exit request may keep the
// application running.
class ExitRequestReply {
public:
    void prevent() { prevented_ = true; }
    bool prevented() const { return prevented_; }

private:
    bool prevented_ = false;
};

struct RunEvent {
    enum class Kind {
        Ready,
        ExitRequested,
        Exit,
        Opened,
        Reopen,
    };
    Kind kind = Kind::Ready;
    std::optional<int> exitCode;       // ExitRequested: absent when the last window closed
    ExitRequestReply* reply = nullptr; // ExitRequested only
    bool hasVisibleWindows = false;    // Reopen
    std::vector<std::string> urls;     // Opened
};

} // namespace pensly::app
