#include "app/menu_setup.h"

#include "app/app_shell.h"

namespace pensly::app {

Result<void> menuSetupHook(AppShell& app) {
    (void)app;
    return ok();
}

} // namespace pensly::app
