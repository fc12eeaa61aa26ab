#pragma once
// The updater's command handler:
//   plugin:updater|check                {headers?, timeout?, proxy?, target?, allowDowngrades?}
//   plugin:updater|download             {rid, onEvent, headers?, timeout?}
//   plugin:updater|install              {updateRid, bytesRid}
//   plugin:updater|download_and_install {rid, onEvent, headers?, timeout?}
// Every command runs on the shared task runner and answers from there.
#include "base/result.h"
#include "bridge/dispatcher.h"
#include "bridge/resource_table.h"
#include "update/check.h"
#include "update/install_release.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace pensly::update {

struct UpdaterState {
    UpdaterEnvironment env;
    InstallOptions install;
    // Replaces the preflight's time limit (tests).
    std::optional<std::chrono::milliseconds> preflightTimeout;
    // The resource table of the webview that made the call.
    std::function<std::shared_ptr<bridge::ResourceTable>(const bridge::Invocation&)> tableFor;
};

// The running program's executable (links resolved), or the system's reason.
Result<std::filesystem::path> currentExecutable();

// Removes the work folders that an interrupted install left beside this
// program's application folder (nothing when the program does not run from
// one). Meant for a worker thread at start-up.
void removeLeftoversOfInterruptedInstalls(const UpdaterState& state);

// `state` is read when a call arrives, so the plugin's set-up may fill it in
// after the family was registered.
bridge::CommandFamily updaterFamily(std::shared_ptr<const UpdaterState> state);

// The command bodies, run on the calling thread.
Result<bridge::Answer> runCheck(const UpdaterState& state, const bridge::Invocation& call);
Result<bridge::Answer> runDownload(const UpdaterState& state, const bridge::Invocation& call,
                                   bool install);
Result<bridge::Answer> runInstall(const UpdaterState& state, const bridge::Invocation& call);

} // namespace pensly::update
