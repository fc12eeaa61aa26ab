#include "update/admin_script.h"

#include <fmt/format.h>

namespace pensly::update {

namespace {

// The install command over three shell words (quoted paths or "$1".."$3"):
// move the old bundle aside; if that fails, put back whatever a move across
// volumes may already have taken and stop. Then move the new bundle in; on
// success drop the backup, else clear the bundle path and move the old one
// back.
std::string installCommand(const std::string& bundle, const std::string& extracted,
                           const std::string& backup) {
    return fmt::format("if ! mv -f -- {b} {k}; then "
                       "if [ ! -e {b} ] && [ ! -L {b} ]; then mv -f -- {k} {b}; fi; exit 1; fi; "
                       "if mv -f -- {n} {b}; then rm -rf -- {k}; exit 0; fi; "
                       "rm -rf -- {b}; mv -f -- {k} {b}; exit 1",
                       fmt::arg("b", bundle), fmt::arg("n", extracted), fmt::arg("k", backup));
}

} // namespace

std::string shellQuote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string appleScriptStringLiteral(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

std::string adminInstallShellCommand(std::string_view bundle, std::string_view extracted,
                                     std::string_view backup) {
    return installCommand(shellQuote(bundle), shellQuote(extracted), shellQuote(backup));
}

std::string adminInstallAppleScript(std::string_view bundle, std::string_view extracted,
                                    std::string_view backup) {
    return "do shell script " +
           appleScriptStringLiteral(adminInstallShellCommand(bundle, extracted, backup)) +
           " with administrator privileges";
}

std::string adminInstallPositionalScript() {
    return installCommand("\"$1\"", "\"$2\"", "\"$3\"");
}

std::vector<std::string> pkexecInstallArgv(std::string_view bundle, std::string_view extracted,
                                           std::string_view backup) {
    return {"pkexec",
            "/bin/sh",
            "-c",
            adminInstallPositionalScript(),
            "sh",
            std::string(bundle),
            std::string(extracted),
            std::string(backup)};
}

} // namespace pensly::update
