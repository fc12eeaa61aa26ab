#include "app/builtin_families.h"

#include "app/app_shell.h"

namespace pensly::app {

void registerBuiltInFamilies(AppShell& app) {
    (void)app;
}

} // namespace pensly::app
