#pragma once
// The native end of the page bridge: admits the calls that the transports
// have read, by the grant table, and routes them to the family registered
// under their name. Reading a transport's input and checking the launch's
// key belong to the transports (scheme_transport, message_transport).
#include "base/result.h"
#include "bridge/channel.h"
#include "bridge/command_family.h"
#include "bridge/grants.h"
#include "bridge/host.h"
#include "bridge/invocation.h"
#include "bridge/reply.h"
#include "bridge/request.h"
#include "platform/types.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pensly::bridge {

class Dispatcher {
public:
    Dispatcher(
        Host& host, CommandGrantTable grants, OriginRules origin,
        std::shared_ptr<ChannelDataQueue> channelQueue = std::make_shared<ChannelDataQueue>());

    // Registering a name again replaces the family. The channel fetch
    // family is registered from the start.
    void registerFamily(CommandFamily family);
    // The registered families, and the commands one answers (empty for an
    // unknown family).
    std::vector<std::string> families() const;
    std::vector<std::string> commandsOf(std::string_view family) const;

    // Whether this caller may make the call, by the grant table: from the
    // call's name and caller alone, so a transport can ask before it reads
    // the body.
    Admission admit(const BridgeRequest& request, const std::string& windowLabel,
                    const std::string& webviewLabel) const;
    // Serves a call whose admission has been decided: a refused, unknown or
    // over-limit call gets its error; any other runs its command.
    void route(BridgeRequest request, const std::string& windowLabel,
               const std::string& webviewLabel, ResponderPtr responder);
    // Admission and routing of a call read whole.
    void dispatch(BridgeRequest request, const std::string& windowLabel,
                  const std::string& webviewLabel, ResponderPtr responder);

    // A new document committed in the webview: what the earlier ones left
    // in the channel queue goes, and replies meant for them are dropped.
    void newDocument(const std::string& webviewLabel);
    // Calls of the webview admitted and not yet answered.
    std::size_t callsInFlight(const std::string& webviewLabel) const;

    const CommandGrantTable& grants() const { return grants_; }
    const std::shared_ptr<ChannelDataQueue>& channelQueue() const { return channelQueue_; }
    Host& host() const { return host_; }

private:
    // Takes a place for the call among the webview's calls in flight; the
    // responder that comes back frees it when the call is answered (or
    // dropped). An error when the page is already at a limit.
    Result<ResponderPtr> admitInFlight(const std::string& webviewLabel, const Body& body,
                                       ResponderPtr responder);

    Host& host_;
    const CommandGrantTable grants_;
    const OriginRules origin_;
    std::shared_ptr<ChannelDataQueue> channelQueue_;
    struct Load {
        std::size_t calls = 0;
        std::size_t bytes = 0;
    };
    struct InFlight {
        std::mutex mutex;
        std::map<std::string, Load, std::less<>> byWebview;
    };
    std::shared_ptr<InFlight> inFlight_ = std::make_shared<InFlight>();
    mutable std::mutex familiesMutex_;
    std::map<std::string, std::shared_ptr<const CommandFamily>, std::less<>> families_;
};

} // namespace pensly::bridge
