#pragma once
// A command family: the <family> part of "plugin:<family>|<command>" and a
// table from command name to the function that serves it. Core families
// and the shell, process and updater families all take this one shape and are
// registered with the dispatcher the same way; the names a family answers
// are the keys of its table.
//
// One threading rule: a command is served where its call arrives, the main
// thread, and returns its answer or the error whose message the page gets.
// The few that must wait (for a launcher, a download, the event bus) leave
// the main thread through spawned(); those that touch windows say so with
// onMainThread().
#include "base/result.h"
#include "bridge/reply.h"

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pensly::bridge {

struct Invocation;

// What a command answers: a JSON value, raw bytes, or nothing yet (the call
// was handed on, and whoever holds it now answers it).
class Answer {
public:
    template <class T>
    requires std::constructible_from<nlohmann::json, T> &&
        (!std::same_as<std::remove_cvref_t<T>, nlohmann::ordered_json>)&&(
            !std::same_as<std::remove_cvref_t<T>, Answer>)Answer(T&& value)
        : reply_(ofJson(nlohmann::json(std::forward<T>(value)))) {}
    // Members stay in the order they were added.
    Answer(const nlohmann::ordered_json& value);

    static Answer raw(std::vector<std::uint8_t> bytes) {
        return Answer(Reply::ofRaw(std::move(bytes)));
    }
    // JSON text that is already serialised.
    static Answer jsonText(std::string text) { return Answer(Reply::ofJson(std::move(text))); }
    static Answer of(Reply reply) { return Answer(std::move(reply)); }
    static Answer later() { return Answer(std::nullopt); }

    // The reply to send now; none when the call was handed on.
    std::optional<Reply>& reply() { return reply_; }

private:
    explicit Answer(std::optional<Reply> reply) : reply_(std::move(reply)) {}
    static Reply ofJson(const nlohmann::json& value);
    std::optional<Reply> reply_;
};

// Serves one admitted call.
using Command = std::function<Result<Answer>(Invocation&)>;

// Sends the answer, or the error's message, unless the call was handed on.
void settle(const Invocation& call, Result<Answer> answer);

// Serves the command on a worker of the task runner, so the main thread
// never waits for it.
Command spawned(Command command);

// Serves a command that touches windows or webviews on the main thread: at
// once when the call arrives there (as every call does), else by a turn of
// the loop. With the loop stopped the answer is "runtime error: the event
// loop has stopped".
Command onMainThread(Command command);

struct CommandFamily {
    std::string name;
    std::map<std::string, Command, std::less<>> commands;

    std::vector<std::string> commandNames() const {
        std::vector<std::string> out;
        for (const auto& [command, _] : commands)
            out.push_back(command);
        return out;
    }
};

// A table whose commands all go to one function that reads the command's
// name from the invocation.
inline std::map<std::string, Command, std::less<>> servedBy(std::vector<std::string_view> names,
                                                            const Command& serve) {
    std::map<std::string, Command, std::less<>> table;
    for (auto name : names)
        table.emplace(std::string(name), serve);
    return table;
}

} // namespace pensly::bridge
