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
    return state.tableFor ? state.tableFor(call) : nullptr;
}

constexpr const char* kNoTable = "the calling webview has no resource table";

// The install settings for this release: the unpacked program must start and
// be the version the feed offered.
InstallOptions installOptionsFor(const UpdaterState& state, const PendingUpdate& update) {
    InstallOptions options = state.install;
    PreflightExpectation expected;
    expected.offeredVersion = update.version;
    expected.runningVersion = state.env.currentVersion;
    expected.allowDowngrades = update.allowDowngrades;
    expected.runningFolder = update.bundlePath;
    if (state.preflightTimeout) expected.timeout = *state.preflightTimeout;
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
    if (state.install.packageManaged || !state.env.executable) return;
    auto folder = bundlePathFor(*state.env.executable);
    // Only beside a folder that is really this application's.
    if (!folder || !checkInstallTarget(*folder, state.install)) return;
    removeInstallLeftovers(*folder, state.install.identifier);
}

void runCheck(const UpdaterState& state, const bridge::Invocation& call) {
    auto args = readCheckArguments(call.args());
    if (!args) return call.reject(args.error().message);
    auto table = tableOf(state, call);
    if (!table) return call.reject(kNoTable);
    auto reply = checkForUpdate(state.env, *args, *table);
    if (!reply) return call.reject(reply.error().message);
    call.reply(bridge::Reply::ofJson(std::move(*reply)));
}

void runDownload(const UpdaterState& state, const bridge::Invocation& call, bool install) {
    auto args = call.args();
    auto rid = args.u32("rid");
    if (!rid) return call.reject(rid.error().message);
    auto channel = call.channel("onEvent");
    if (!channel) return call.reject(channel.error().message);
    auto overrides = readDownloadOverrides(args);
    if (!overrides) return call.reject(overrides.error().message);

    auto table = tableOf(state, call);
    if (!table) return call.reject(kNoTable);
    auto update = table->get<PendingUpdate>(*rid);
    if (!update) return call.reject(update.error().message);
    auto options = applyOverrides((*update)->options, *overrides);
    if (!options) return call.reject(options.error().message);
    // A target that would be refused is refused before the download.
    if (install) {
        if (auto target = checkInstallTarget((*update)->bundlePath, state.install); !target)
            return call.reject(target.error().message);
        if (auto version = checkOfferedVersion((*update)->version, state.env.currentVersion,
                                               (*update)->allowDowngrades);
            !version)
            return call.reject(version.error().message);
    }

    auto file = downloadAndVerify(**update, *options, [&](const DownloadProgressEvent& event) {
        channel->sendJsonText(event.json());
    });
    if (!file) return call.reject(file.error().message);
    if (install) {
        auto installed =
            installRelease(file->fd(), (*update)->bundlePath, installOptionsFor(state, **update));
        if (!installed) return call.reject(installed.error().message);
        return call.resolve(nullptr);
    }
    auto id = table->add(std::make_shared<DownloadedRelease>(std::move(*file)));
    if (!id) return call.reject(id.error().message);
    call.resolve(*id);
}

void runInstall(const UpdaterState& state, const bridge::Invocation& call) {
    auto args = call.args();
    auto updateRid = args.u32("updateRid");
    if (!updateRid) return call.reject(updateRid.error().message);
    auto bytesRid = args.u32("bytesRid");
    if (!bytesRid) return call.reject(bytesRid.error().message);

    auto table = tableOf(state, call);
    if (!table) return call.reject(kNoTable);
    auto update = table->get<PendingUpdate>(*updateRid);
    if (!update) return call.reject(update.error().message);
    auto release = table->get<DownloadedRelease>(*bytesRid);
    if (!release) return call.reject(release.error().message);

    auto installed = installRelease((*release)->file.fd(), (*update)->bundlePath,
                                    installOptionsFor(state, **update));
    if (!installed) return call.reject(installed.error().message);
    (void)table->close(*bytesRid); // already gone is fine
    call.resolve(nullptr);
}

bridge::CommandFamily updaterFamily(std::shared_ptr<const UpdaterState> state) {
    using Body = void (*)(const UpdaterState&, const bridge::Invocation&);
    // Every command runs on the task runner.
    auto spawned = [state](Body body) {
        return [state, body](bridge::Invocation& call) {
            call.host->spawn([state, body, task = call]() {
                try {
                    body(*state, task);
                } catch (const std::exception& e) {
                    task.reject(e.what());
                } catch (...) {
                    task.reject("the updater failed unexpectedly");
                }
            });
        };
    };
    return {"updater",
            {
                {"check", spawned(runCheck)},
                {"download", spawned([](const UpdaterState& s, const bridge::Invocation& c) {
                     runDownload(s, c, false);
                 })},
                {"download_and_install",
                 spawned([](const UpdaterState& s, const bridge::Invocation& c) {
                     runDownload(s, c, true);
                 })},
                {"install", spawned(runInstall)},
            }};
}

} // namespace pensly::update
