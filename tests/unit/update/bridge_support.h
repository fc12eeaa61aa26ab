/*
 * Wraps updaterFamily in a command handler over an UpdaterState that shares this object's resource
 * table, so a test can drive commands and inspect the table afterwards. call() builds an
 * Invocation for window and webview "main", runs the handler, drains the host's tasks, and only
 * then reads the captured reply. The host, table and channel queue live as long as the bridge, so
 * resources created by one call stay visible to later calls and to table(). channelMessages()
 * reads back what was sent to a channel by matching the scripts the host kept.
 */
#pragma once
// Calling the updater's command handler as the dispatcher would: a fake host
// runs the spawned task on the test thread and keeps the scripts that page
// channels evaluate, from which the channel messages are read back.
#include "tests/unit/bridge/fake_host.h"
#include "update/updater_family.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace pensly::update::testing {

class RecordingHost : public bridge::testing::FakeHost {
public:
    // Called with each evaluated script (from whatever thread sends it).
    std::function<void(const std::string&)> onScript;
    // Gives the script to onScript before moving it into FakeHost, so the callback sees it and it
    // still lands in scripts(), which channelMessages scans.
    void evaluateScript(const std::string& webviewLabel, std::string script) override {
        if (onScript) onScript(script);
        FakeHost::evaluateScript(webviewLabel, std::move(script));
    }
};

struct CallResult {
    bool ok = false;
    nlohmann::json value; // the success value, or the error value
    // A string error value is returned as-is; any other value comes back as its JSON text, so a
    // non-string error can still be compared as text.
    std::string error() const {
        return value.is_string() ? value.get<std::string>() : value.dump();
    }
};

class UpdaterBridge {
public:
    explicit UpdaterBridge(UpdaterEnvironment env, InstallOptions install = {}) {
        auto s = std::make_shared<UpdaterState>();
        s->env = std::move(env);
        s->install = std::move(install);
        // table_ already exists here because default member initializers run before the
        // constructor body. The lambda ignores the invocation and returns that same shared table,
        // so the state and table() always agree.
        s->tableFor = [table = table_](const bridge::Invocation&) { return table; };
        state_ = s;
        handler_ = bridge::handlerOf(updaterFamily(state_));
    }

    CallResult call(const std::string& command, nlohmann::json args) {
        std::optional<bridge::Reply> reply;
        bridge::Invocation inv;
        inv.request.command = "plugin:updater|" + command;
        inv.request.body = std::move(args);
        inv.command = command;
        inv.windowLabel = "main";
        inv.webviewLabel = "main";
        // The responder writes into the local reply by reference; this works only because runTasks
        // below runs any spawned work before call returns.
        inv.responder =
            std::make_shared<bridge::Responder>([&](bridge::Reply r) { reply = std::move(r); });
        inv.host = &host;
        inv.channelQueue = queue_;
        // A false return means the handler does not know the command; queued tasks are still run
        // before that is reported.
        bool known = handler_(command, inv);
        host.runTasks();
        CallResult out;
        if (!known) {
            out.value = "unknown command";
            return out;
        }
        if (!reply) {
            out.value = "no reply";
            return out;
        }
        // Any reply kind other than Error counts as success; the payload is parsed from its JSON
        // text in both cases, so on failure value holds the error value.
        out.ok = reply->kind != bridge::Reply::Kind::Error;
        out.value = nlohmann::json::parse(reply->json);
        return out;
    }

    // The messages sent on channel `id`, in index order; `ended` tells
    // whether the end record came.
    std::vector<nlohmann::json> channelMessages(std::uint32_t id, bool* ended = nullptr) const {
        // For id 3, the script window.__PENSLY_BRIDGE__.runCallback(3, { message: {"a":1}, index:
        // 0 }) yields {"a":1} at index 0; the id is matched literally before ", ", so scripts for
        // channel 30 do not match.
        std::regex message("^window\\.__PENSLY_BRIDGE__\\.runCallback\\(" + std::to_string(id) +
                           ", \\{ message: (.*), index: (\\d+) \\}\\)$");
        std::regex end("^window\\.__PENSLY_BRIDGE__\\.runCallback\\(" + std::to_string(id) +
                       ", \\{ end: true, index: \\d+ \\}\\)$");
        // The map orders messages by their sent index rather than by arrival; a repeated index
        // keeps the message from the later script.
        std::map<int, nlohmann::json> byIndex;
        // With a null pointer, end records are not looked for at all.
        if (ended) *ended = false;
        for (const auto& [label, script] : host.scripts()) {
            std::smatch m;
            if (std::regex_match(script, m, message))
                byIndex[std::stoi(m[2].str())] = nlohmann::json::parse(m[1].str());
            else if (ended && std::regex_match(script, end))
                *ended = true;
        }
        std::vector<nlohmann::json> out;
        for (auto& [i, v] : byIndex)
            out.push_back(std::move(v));
        return out;
    }

    bridge::ResourceTable& table() { return *table_; }
    RecordingHost host;

private:
    std::shared_ptr<bridge::ResourceTable> table_ = std::make_shared<bridge::ResourceTable>();
    std::shared_ptr<bridge::ChannelDataQueue> queue_ = std::make_shared<bridge::ChannelDataQueue>();
    std::shared_ptr<UpdaterState> state_;
    bridge::CommandHandler handler_;
};

// Formats a channel id as a reference string; for example, 7 gives "__CHANNEL__:7".
inline std::string channelRef(std::uint32_t id) {
    return "__CHANNEL__:" + std::to_string(id);
}

} // namespace pensly::update::testing
