/*
 * Sorts the arguments into a launch mode and formats the version and usage texts. Only the first
 * argument after the program name decides: a recognised option becomes its mode and must stand
 * alone, and anything else is an error whose text ends with a hint to run --help.
 */
#include "app/command_line.h"

#include "update/preflight.h"

#include <fmt/format.h>

namespace pensly::app {

Result<LaunchMode> readCommandLine(const std::vector<std::string>& arguments) {
    // An empty vector still gets a program name for the messages.
    std::string program = arguments.empty() ? "pensly" : arguments[0];
    // Only the program name was given: a normal run.
    if (arguments.size() <= 1) return LaunchMode::Run;
    const std::string& first = arguments[1];
    LaunchMode mode = LaunchMode::Run;
    if (first == "--version" || first == "-V")
        mode = LaunchMode::Version;
    else if (first == "--help" || first == "-h")
        mode = LaunchMode::Help;
    else if (first == update::kPreflightOption)
        mode = LaunchMode::Preflight;
    auto hint = fmt::format("Try '{} --help' for more information.", program);
    if (mode == LaunchMode::Run) {
        // For example "-x" is an unknown option, while "notes.txt" is an unexpected argument.
        if (first.starts_with("-"))
            return fail(fmt::format("{}: unknown option '{}'\n{}", program, first, hint));
        return fail(fmt::format("{}: unexpected argument '{}'\n{}", program, first, hint));
    }
    // For example "--help extra" is refused even though --help itself is known.
    if (arguments.size() > 2)
        return fail(fmt::format("{}: '{}' takes no further arguments\n{}", program, first, hint));
    return mode;
}

std::string versionText(const std::string& name, const std::string& version) {
    return fmt::format("{} {}\n", name, version);
}

std::string helpText(const std::string& program, const std::string& name) {
    return fmt::format("Usage: {0} [--version | --help]\n"
                       "\n"
                       "Shows {1} in a window of its own. A second start brings the running\n"
                       "window to the front.\n"
                       "\n"
                       "  -V, --version  print the name and version, then exit\n"
                       "  -h, --help     print this help, then exit\n"
                       "\n"
                       "Exit status: 0 when the window is closed or Quit is chosen, 2 for a\n"
                       "wrong command line, 101 when the program cannot start.\n",
                       program, name);
}

} // namespace pensly::app
