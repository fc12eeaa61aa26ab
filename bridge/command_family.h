#pragma once
// A command family: the <family> part of "plugin:<family>|<command>" and a
// table from command name to the function that serves it. Core families
// and the shell, process and updater families all take this one shape and are
// registered with the dispatcher the same way; the names a family answers
// are the keys of its table.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pensly::bridge {

struct Invocation;

// Serves one admitted call. It answers through the invocation, now or later
// (it may move the invocation into a task).
using Command = std::function<void(Invocation&)>;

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
