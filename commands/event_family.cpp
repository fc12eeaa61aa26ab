/*
 * Serves the "event" family: listen, unlisten, emit and emit_to, each run on the task runner
 * through spawned with the bus captured by reference. Each reads its arguments from the call, with
 * event names checked by readEventName. listen takes a fresh listener id from the bus and
 * subscribes under it, with an action that puts the page-side entry in place; emit and emit_to
 * send a payload to all listeners or to one address.
 */
#include "commands/event_family.h"

#include "base/json_text.h"

namespace pensly::commands {

using bridge::EventAddress;
using bridge::Invocation;
using nlohmann::json;

namespace {

Result<std::string> readEventName(const json& value) {
    // A non-string gets a type error naming what was sent; a string failing isValidEventName gets
    // the rule's text.
    if (!value.is_string())
        return fail("invalid type: " + describeJson(value) + ", expected a string");
    auto name = value.get<std::string>();
    if (!bridge::isValidEventName(name)) return fail(std::string(bridge::eventNameRule));
    return name;
}

Result<json> listen(bridge::EventBus& bus, Invocation& call) {
    auto args = call.args();
    PENSLY_TRY_ASSIGN(auto event, args.custom<std::string>("event", readEventName));
    PENSLY_TRY_ASSIGN(auto target, args.custom<EventAddress>("target", bridge::readEventAddress));
    PENSLY_TRY_ASSIGN(auto handler, args.u32("handler"));
    // The id is drawn before subscribing, so the page-side script and the bus entry carry the same
    // number.
    auto id = bus.nextListenerId();
    PENSLY_TRY(bus.subscribe(call.webviewLabel, event, target, id, [&]() -> Result<void> {
        // A document that went while this call waited keeps nothing: the
        // new one must not inherit its subscriptions.
        if (!call.documentIsCurrent()) return fail("the page that asked has gone");
        // The page side first, so a delivery queued after this finds its
        // entry.
        call.host->evaluateScript(call.webviewLabel,
                                  bridge::listenScript(event, target, id, handler));
        return ok();
    }));
    // The page passes this id back as "eventId" to unlisten.
    return json(id);
}

Result<json> unlisten(bridge::EventBus& bus, Invocation& call) {
    auto args = call.args();
    PENSLY_TRY_ASSIGN(auto event, args.custom<std::string>("event", readEventName));
    PENSLY_TRY_ASSIGN(auto id, args.u32("eventId"));
    bus.unsubscribe(call.webviewLabel, event, id);
    return json();
}

Result<json> emit(bridge::EventBus& bus, Invocation& call, bool aimed) {
    auto args = call.args();
    std::optional<EventAddress> target;
    if (aimed) {
        PENSLY_TRY_ASSIGN(target, args.custom<EventAddress>("target", bridge::readEventAddress));
    }
    PENSLY_TRY_ASSIGN(auto event, args.custom<std::string>("event", readEventName));
    PENSLY_TRY_ASSIGN(auto payload, args.optAny("payload"));
    // A missing payload is sent as JSON null.
    json value = payload.value_or(json());
    PENSLY_TRY(target ? bus.emitTo(*target, event, value) : bus.emit(event, value));
    return json();
}

} // namespace

// The captureless lambdas for emit and emit_to convert to this function pointer; the bus must
// outlive the family.
bridge::CommandFamily eventFamily(bridge::EventBus& bus) {
    using Op = Result<json> (*)(bridge::EventBus&, Invocation&);
    // Served on the task runner.
    auto on = [&bus](Op op) {
        return bridge::spawned(
            [&bus, op](Invocation& call) -> Result<bridge::Answer> { return op(bus, call); });
    };
    return {
        "event",
        {
            {"listen", on(listen)},
            {"unlisten", on(unlisten)},
            {"emit", on([](bridge::EventBus& b, Invocation& c) { return emit(b, c, false); })},
            {"emit_to", on([](bridge::EventBus& b, Invocation& c) { return emit(b, c, true); })},
        }};
}

} // namespace pensly::commands
