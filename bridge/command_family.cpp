#include "bridge/command_family.h"

#include "base/json_text.h"
#include "bridge/invocation.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace pensly::bridge {

namespace {

constexpr std::string_view kLoopStopped = "runtime error: the event loop has stopped";

// Runs a command, keeping an exception from unwinding into the thread that
// serves it: its message becomes the error.
Result<Answer> guarded(const Command& command, Invocation& call) {
    try {
        return command(call);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

// Travels to the main thread with the call. A loop that stops drops its
// queued tasks unrun; the ticket then answers for them on its way out, so
// the page is never left waiting.
struct Ticket {
    Command command;
    Invocation call;
    bool served = false;

    Ticket(Command c, Invocation i) : command(std::move(c)), call(std::move(i)) {}
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() {
        if (!served) call.reply(Reply::ofError(std::string(kLoopStopped)));
    }
};

} // namespace

Answer::Answer(const nlohmann::ordered_json& value)
    : reply_(Reply::ofJson(dumpOrderedJson(value))) {}

Reply Answer::ofJson(const nlohmann::json& value) {
    return Reply::ofJson(dumpJson(value));
}

void settle(const Invocation& call, Result<Answer> answer) {
    if (!answer) return call.reply(Reply::ofError(answer.error().message));
    if (auto& reply = answer->reply()) call.reply(std::move(*reply));
}

Command spawned(Command command) {
    return [command = std::move(command)](Invocation& call) -> Result<Answer> {
        call.host->spawn([command, call]() mutable { settle(call, guarded(command, call)); });
        return Answer::later();
    };
}

Command onMainThread(Command command) {
    return [command = std::move(command)](Invocation& call) -> Result<Answer> {
        if (call.host->onLoopThread()) return command(call);
        Host& host = *call.host;
        auto ticket = std::make_shared<Ticket>(command, call);
        const bool taken = host.runOnMainThread([ticket] {
            ticket->served = true;
            settle(ticket->call, guarded(ticket->command, ticket->call));
        });
        if (!taken) {
            ticket->served = true;
            return fail(std::string(kLoopStopped));
        }
        return Answer::later();
    };
}

} // namespace pensly::bridge
