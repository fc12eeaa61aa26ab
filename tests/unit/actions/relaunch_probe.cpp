// A stand-in for the shell in the relaunch-after-update test: it fixes its
// executable path at start-up as the shell does, reports it, waits for the
// word to go, then relaunches itself with its own arguments.
//   relaunch-probe REPORT-FOLDER [ARGUMENTS...]
#include "actions/relaunch.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::filesystem::path report = argv[1];
    auto exe = pensly::actions::canonicalExecutablePath();
    std::ofstream(report / "started.tmp")
        << (exe ? exe->string() : "error: " + exe.error().message);
    std::filesystem::rename(report / "started.tmp", report / "started");
    for (int i = 0; i < 3000 && !std::filesystem::exists(report / "go"); ++i)
        ::usleep(10000);
    (void)pensly::actions::relaunchProcess(std::vector<std::string>(argv, argv + argc));
    return 0;
}
