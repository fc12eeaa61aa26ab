#include "app/startup.h"

#ifdef PENSLY_E2E_KEY_HOOK
#include <cstdlib>
#include <fstream>
#endif

int main(int argc, char** argv) {
    pensly::app::KeyHook keyHook;
#ifdef PENSLY_E2E_KEY_HOOK
    // The end-to-end test program only: hands the launch's key to the test
    // that plays a hostile frame holding the real key.
    keyHook = [](const std::string& key) {
        if (const char* path = std::getenv("PENSLY_E2E_KEY_FILE")) std::ofstream(path) << key;
    };
#endif
    return pensly::app::runShell(std::vector<std::string>(argv, argv + argc),
                                 pensly::platform::createBackend, std::move(keyHook));
}
