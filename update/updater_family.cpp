/*
 * Implements the updater's bridge commands. updaterFamily wraps each body so it runs spawned, with
 * thrown exceptions turned into errors. Each body reads its arguments, finds the calling webview's
 * resource table through state.tableFor, and looks up a PendingUpdate or DownloadedRelease there
 * by id. "download" stores the downloaded file in the table and answers its id, which "install"
 * later takes as bytesRid. "install" and "download_and_install" pass the file descriptor to
 * installRelease, with options whose preflight checks the unpacked program against the offered
 * version.
 */
#include "update/updater_family.h"

#include "base/executable.h"
#include "update/download.h"
#include "update/preflight.h"

#include <exception>
#include <system_error>

namespace pensly::update {

namespace {

std::shared_ptr<bridge::ResourceTable> tableOf(const UpdaterState& state,
                                               const bridge::Invocation& call) {
    // Null when no tableFor was set; each command turns a null table into the kNoTable error.
    return state.tableFor ? state.tableFor(call) : nullptr;
}

constexpr const char* kNoTable = "the calling webview has no resource table";

// The install settings for this release: the unpacked program must start and
// be the version the feed offered.
InstallOptions installOptionsFor(const UpdaterState& state, const PendingUpdate& update) {
    // A copy of the shared install settings, so setting a per-update preflight leaves `state`
    // unchanged.
    InstallOptions options = state.install;
    PreflightExpectation expected;
    expected.offeredVersion = update.version;
    expected.runningVersion = state.env.currentVersion;
    expected.allowDowngrades = update.allowDowngrades;
    expected.runningFolder = update.bundlePath;
    // Without an override the expectation keeps its default limit of 10000 ms.
    if (state.preflightTimeout) expected.timeout = *state.preflightTimeout;
    // The lambda captures `expected` by value, so it outlives this call.
    options.preflight = [expected](const std::filesystem::path& unpacked,
                                   const std::filesystem::path& program) {
        return preflightRelease(unpacked, program, expected);
    };
    return options;
}

} // namespace

Result<std::filesystem::path> currentExecutable() {
    return resolvedExecutablePath();
}

void removeLeftoversOfInterruptedInstalls(const UpdaterState& state) {
    // Package-managed installs, and runs whose executable is unknown, get no cleanup.
    if (state.install.packageManaged || !state.env.executable) return;
    auto folder = bundlePathFor(*state.env.executable);
    // Only beside a folder that is really this application's.
    if (!folder || !checkInstallTarget(*folder, state.install)) return;
    removeInstallLeftovers(*folder, state.install.identifier);
}

Result<bridge::Answer> runCheck(const UpdaterState& state, const bridge::Invocation& call) {
    PENSLY_TRY_ASSIGN(auto args, readCheckArguments(call.args()));
    auto table = tableOf(state, call);
    if (!table) return fail(kNoTable);
    PENSLY_TRY_ASSIGN(auto reply, checkForUpdate(state.env, args, *table));
    return bridge::Answer::jsonText(std::move(reply));
}

Result<bridge::Answer> runDownload(const UpdaterState& state, const bridge::Invocation& call,
                                   bool install) {
    auto args = call.args();
    // Arguments are read before the table lookup, so a bad argument is reported even when there is
    // no table.
    PENSLY_TRY_ASSIGN(auto rid, args.u32("rid"));
    PENSLY_TRY_ASSIGN(auto channel, call.channel("onEvent"));
    PENSLY_TRY_ASSIGN(auto overrides, readDownloadOverrides(args));

    auto table = tableOf(state, call);
    if (!table) return fail(kNoTable);
    PENSLY_TRY_ASSIGN(auto update, table->get<PendingUpdate>(rid));
    PENSLY_TRY_ASSIGN(auto options, applyOverrides(update->options, overrides));
    // A target that would be refused is refused before the download.
    if (install) {
        PENSLY_TRY(checkInstallTarget(update->bundlePath, state.install));
        // The same version rule the preflight applies later, so a refused downgrade fails before
        // any byte is fetched.
        PENSLY_TRY(checkOfferedVersion(update->version, state.env.currentVersion,
                                       update->allowDowngrades));
    }

    PENSLY_TRY_ASSIGN(auto file,
                      downloadAndVerify(*update, options, [&](const DownloadProgressEvent& event) {
                          channel.sendJsonText(event.json());
                      }));
    if (install) {
        PENSLY_TRY(
            installRelease(file.fd(), update->bundlePath, installOptionsFor(state, *update)));
        // A combined download and install answers with no id; the file is never added to the
        // table.
        return nullptr;
    }
    // The file is moved into the table, and its id is what the caller passes back as bytesRid.
    PENSLY_TRY_ASSIGN(auto id, table->add(std::make_shared<DownloadedRelease>(std::move(file))));
    return id;
}

Result<bridge::Answer> runInstall(const UpdaterState& state, const bridge::Invocation& call) {
    auto args = call.args();
    PENSLY_TRY_ASSIGN(auto updateRid, args.u32("updateRid"));
    PENSLY_TRY_ASSIGN(auto bytesRid, args.u32("bytesRid"));

    auto table = tableOf(state, call);
    if (!table) return fail(kNoTable);
    PENSLY_TRY_ASSIGN(auto update, table->get<PendingUpdate>(updateRid));
    PENSLY_TRY_ASSIGN(auto release, table->get<DownloadedRelease>(bytesRid));

    // If the install fails, the early return skips the close below, so bytesRid stays in the
    // table.
    PENSLY_TRY(
        installRelease(release->file.fd(), update->bundlePath, installOptionsFor(state, *update)));
    (void)table->close(bytesRid); // already gone is fine
    return nullptr;
}

bridge::CommandFamily updaterFamily(std::shared_ptr<const UpdaterState> state) {
    using Body = Result<bridge::Answer> (*)(const UpdaterState&, const bridge::Invocation&);
    // Every command runs on the task runner; what it throws becomes its
    // error.
    auto on = [state](Body body) {
        // `state` is the shared pointer itself, so each call reads whatever it holds when the call
        // arrives.
        return bridge::spawned([state, body](bridge::Invocation& call) -> Result<bridge::Answer> {
            try {
                return body(*state, call);
            } catch (const std::exception& e) {
                return fail(e.what());
            } catch (...) {
                return fail("the updater failed unexpectedly");
            }
        });
    };
    // "download" and "download_and_install" share runDownload and differ only in its flag.
    return {"updater",
            {
                {"check", on(runCheck)},
                {"download", on([](const UpdaterState& s, const bridge::Invocation& c) {
                     return runDownload(s, c, false);
                 })},
                {"download_and_install", on([](const UpdaterState& s, const bridge::Invocation& c) {
                     return runDownload(s, c, true);
                 })},
                {"install", on(runInstall)},
            }};
}

} // namespace pensly::update
