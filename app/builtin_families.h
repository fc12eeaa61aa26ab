#pragma once
// Registers and sets up the shell's built-in command families (path, event,
// window, webview, app, resources, image, menu), each right after the other.
namespace pensly::app {
class AppShell;
void registerBuiltInFamilies(AppShell& app);
} // namespace pensly::app
