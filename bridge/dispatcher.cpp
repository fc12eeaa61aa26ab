/*
 * Admits page calls and runs them through the registered command families. A call goes dispatch →
 * admit → route. route checks the grant, the family and the command, then takes an in-flight place
 * for non-channel calls, and finally runs the command and hands its result to settle. Families
 * live in families_ as shared pointers to const under familiesMutex_, so a call keeps its family
 * even if the family is replaced meanwhile. Per-webview call and byte counts live in inFlight_
 * under their own mutex. The responder wrapper shares inFlight_ and releases the place when the
 * call is answered or dropped.
 */
#include "bridge/dispatcher.h"

#include "bridge/page_limits.h"
#include "bridge/protocol.h"

#include <fmt/format.h>

#include <exception>

namespace pensly::bridge {

// A null queue argument gets a fresh queue, so channelQueue_ is never null.
Dispatcher::Dispatcher(Host& host, CommandGrantTable grants, OriginRules origin,
                       std::shared_ptr<ChannelDataQueue> channelQueue)
    : host_(host), grants_(std::move(grants)), origin_(std::move(origin)),
      channelQueue_(channelQueue ? std::move(channelQueue) : std::make_shared<ChannelDataQueue>()) {
    // The fetch command captures the queue's shared pointer, not the dispatcher, so it can reach
    // the queue without going through this object.
    registerFamily({std::string(kChannelFamily),
                    {{"fetch", [queue = channelQueue_](Invocation& call) -> Result<Answer> {
                          return Answer::of(
                              channelFetch(call.request.headers, call.webviewLabel, *queue));
                      }}}});
}

void Dispatcher::registerFamily(CommandFamily family) {
    // The family is built before the lock is taken, so the critical section is only the map
    // assignment. Assigning replaces any family already registered under the name.
    auto shared = std::make_shared<const CommandFamily>(std::move(family));
    std::lock_guard lock(familiesMutex_);
    families_[shared->name] = shared;
}

// The names come out in sorted order because families_ is a std::map.
std::vector<std::string> Dispatcher::families() const {
    std::lock_guard lock(familiesMutex_);
    std::vector<std::string> out;
    for (const auto& [name, _] : families_)
        out.push_back(name);
    return out;
}

std::vector<std::string> Dispatcher::commandsOf(std::string_view family) const {
    std::lock_guard lock(familiesMutex_);
    // The transparent std::less<> lets the lookup use the string_view without building a
    // std::string.
    auto it = families_.find(family);
    return it == families_.end() ? std::vector<std::string>{} : it->second->commandNames();
}

namespace {

// About what a call's body takes in memory: its bytes, or for JSON the text
// of its strings and keys plus a word per value. Walked without recursion,
// whatever the nesting.
std::size_t heldBytes(const Body& body) {
    // A raw body counts its byte length. A JSON body counts sizeof(json) per value, plus the text
    // of each string and each object key. For example, {"a":"xy"} counts as 2*sizeof(json) + 1 +
    // 2. The explicit stack holds pointers into the const body, and they stay valid because
    // nothing modifies it.
    if (auto* raw = std::get_if<std::vector<std::uint8_t>>(&body)) return raw->size();
    std::size_t bytes = 0;
    std::vector<const nlohmann::json*> stack{&std::get<nlohmann::json>(body)};
    while (!stack.empty()) {
        const nlohmann::json* value = stack.back();
        stack.pop_back();
        bytes += sizeof(nlohmann::json);
        if (value->is_string()) {
            bytes += value->get_ref<const std::string&>().size();
        } else if (value->is_object()) {
            for (auto it = value->begin(); it != value->end(); ++it) {
                bytes += it.key().size();
                stack.push_back(&it.value());
            }
        } else if (value->is_array()) {
            for (const auto& item : *value)
                stack.push_back(&item);
        }
    }
    return bytes;
}

} // namespace

Result<ResponderPtr> Dispatcher::admitInFlight(const std::string& webviewLabel, const Body& body,
                                               ResponderPtr responder) {
    // The size is measured before the lock, so walking a large body does not hold up other
    // webviews' admissions.
    const std::size_t bytes = heldBytes(body);
    {
        std::lock_guard lock(inFlight_->mutex);
        // operator[] creates a zero load for a webview's first call.
        Load& load = inFlight_->byWebview[webviewLabel];
        if (load.calls >= kMaxCallsInFlight)
            return fail(fmt::format("this page has {} calls waiting for their answers, the most "
                                    "it may; wait for some to finish",
                                    kMaxCallsInFlight));
        // The byte limit applies only when other calls are waiting. A lone call larger than
        // kMaxCallBytesInFlight is still admitted, so one big body can never be refused forever.
        if (load.calls > 0 && load.bytes + bytes > kMaxCallBytesInFlight)
            return fail(fmt::format("the calls this page has waiting for their answers would "
                                    "hold more than {} bytes; wait for some to finish",
                                    kMaxCallBytesInFlight));
        // Both counters grow by exactly the amounts that Place later subtracts.
        ++load.calls;
        load.bytes += bytes;
    }
    // Frees the place when the reply goes out, or when the call is dropped
    // unanswered.
    struct Place {
        std::shared_ptr<InFlight> table;
        std::string webview;
        std::size_t bytes = 0;
        // Place's destructor does the release. An entry whose call count reaches zero is erased,
        // so idle webviews leave no entries behind and callsInFlight reads 0 for them.
        ~Place() {
            if (!table) return;
            std::lock_guard lock(table->mutex);
            auto it = table->byWebview.find(webview);
            if (it == table->byWebview.end()) return;
            it->second.calls -= 1;
            it->second.bytes -= bytes;
            if (it->second.calls == 0) table->byWebview.erase(it);
        }
    };
    // Made in place: a temporary Place would free the place as it goes.
    auto place = std::make_shared<Place>();
    place->table = inFlight_;
    place->webview = webviewLabel;
    place->bytes = bytes;
    // The wrapper is mutable so it can reset its captured place. Resetting before forwarding frees
    // the place before the reply goes out, and a second reply finds nothing to free. If the
    // wrapper is destroyed without replying, Place's destructor releases the place instead.
    return std::make_shared<Responder>(
        [inner = std::move(responder), place = std::move(place)](Reply reply) mutable {
            place.reset();
            inner->reply(std::move(reply));
        });
}

// Returns 0 for a webview that has no entry.
std::size_t Dispatcher::callsInFlight(const std::string& webviewLabel) const {
    std::lock_guard lock(inFlight_->mutex);
    auto it = inFlight_->byWebview.find(webviewLabel);
    return it == inFlight_->byWebview.end() ? 0 : it->second.calls;
}

void Dispatcher::newDocument(const std::string& webviewLabel) {
    channelQueue_->newDocument(webviewLabel);
}

Admission Dispatcher::admit(const BridgeRequest& request, const std::string& windowLabel,
                            const std::string& webviewLabel) const {
    // For local callers, a grant is needed only for names in family form other than the channel
    // fetch (see requiresGrant). lookup's optional counts as granted when it holds at least one
    // admitting grant.
    Admission admission{splitCommandName(request.command)};
    CallerOrigin origin = decideOrigin(request.callerUrl, origin_);
    admission.granted = !requiresGrant(admission.name, origin) ||
                        grants_.lookup(request.command, windowLabel, webviewLabel, origin);
    return admission;
}

void Dispatcher::dispatch(BridgeRequest request, const std::string& windowLabel,
                          const std::string& webviewLabel, ResponderPtr responder) {
    // Any admission already on the request is overwritten, so this path always decides afresh.
    request.admission = admit(request, windowLabel, webviewLabel);
    route(std::move(request), windowLabel, webviewLabel, std::move(responder));
}

void Dispatcher::route(BridgeRequest request, const std::string& windowLabel,
                       const std::string& webviewLabel, ResponderPtr responder) {
    // The checks run in a fixed order: refused, not a family name, unknown family, unknown
    // command, in-flight limit. None of these error replies takes an in-flight place.
    if (!request.admission.granted) {
        responder->reply(Reply::ofError(aclRefusal(request.command)));
        return;
    }
    // The name is copied because request is moved into the Invocation below.
    const SplitName name = request.admission.name;
    if (!name.ofFamily) {
        responder->reply(Reply::ofError(fmt::format("Command {} not found", request.command)));
        return;
    }
    std::shared_ptr<const CommandFamily> family;
    {
        // The lock is released before the command runs. A command can therefore call
        // registerFamily or commandsOf without deadlocking on the non-recursive mutex.
        std::lock_guard lock(familiesMutex_);
        auto it = families_.find(name.family);
        if (it != families_.end()) family = it->second;
    }
    if (!family) {
        responder->reply(Reply::ofError(fmt::format("plugin {} not found", name.family)));
        return;
    }
    auto command = family->commands.find(name.command);
    if (command == family->commands.end()) {
        responder->reply(Reply::ofError(fmt::format("Command {} not found", name.command)));
        return;
    }
    // Fetching a parked body is how earlier calls deliver: never refused.
    if (name.family != kChannelFamily) {
        // On success the wrapping responder replaces the original, and the Invocation carries that
        // wrapper, so whoever answers the call frees the place.
        auto admitted = admitInFlight(webviewLabel, request.body, responder);
        if (!admitted) {
            responder->reply(Reply::ofError(admitted.error().message));
            return;
        }
        responder = std::move(*admitted);
    }
    // The webview's document number is read when the call is routed and stored in the Invocation.
    const std::uint64_t document = channelQueue_->document(webviewLabel);
    Invocation call{std::move(request), name.command, windowLabel,   webviewLabel,
                    responder,          &host_,       channelQueue_, document};
    try {
        // settle sends the reply at once, unless the command answered Answer::later().
        settle(call, command->second(call));
    } catch (const std::exception& e) {
        // Commands answer with values; this only keeps a faulty one from
        // unwinding into the webview layer.
        responder->reply(Reply::ofError(e.what()));
    }
}

} // namespace pensly::bridge
