/*
 * Splits command names into family and command, and logs dropped wrong-key calls.
 */
#include "bridge/request.h"

#include "base/log.h"

namespace pensly::bridge {

SplitName splitCommandName(const std::string& name) {
    static constexpr std::string_view kPrefix = "plugin:";
    SplitName out;
    if (!name.starts_with(kPrefix)) {
        out.command = name;
        return out;
    }
    out.ofFamily = true;
    std::string_view rest = std::string_view(name).substr(kPrefix.size());
    // "plugin:fs|read|x" gives family fs and command read, dropping everything after a second bar.
    // "plugin:fs" gives family fs and an empty command. "open" gives command open with ofFamily
    // false.
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) {
        out.family = std::string(rest);
        return out;
    }
    out.family = std::string(rest.substr(0, bar));
    rest.remove_prefix(bar + 1);
    out.command = std::string(rest.substr(0, rest.find('|')));
    return out;
}

void logWrongKey() {
    logLine("dropped a bridge message that carried a wrong key");
}

} // namespace pensly::bridge
