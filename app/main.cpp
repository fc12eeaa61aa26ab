#include "app/startup.h"

int main(int argc, char** argv) {
    return pensly::app::runShell(std::vector<std::string>(argv, argv + argc),
                                 pensly::platform::createBackend);
}
