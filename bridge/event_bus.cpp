#include "bridge/event_bus.h"

#include "base/json_text.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace pensly::bridge {

using nlohmann::json;
using Kind = EventAddress::Kind;

namespace {

constexpr std::pair<std::string_view, Kind> kinds[] = {
    {"Any", Kind::Any},       {"AnyLabel", Kind::AnyLabel}, {"App", Kind::App},
    {"Window", Kind::Window}, {"Webview", Kind::Webview},   {"WebviewWindow", Kind::WebviewWindow},
};

bool labelled(Kind kind) {
    return kind != Kind::Any && kind != Kind::App;
}

std::string_view kindName(Kind kind) {
    for (auto [name, k] : kinds)
        if (k == kind) return name;
    return "Any";
}

} // namespace

Result<EventAddress> readEventAddress(const json& value) {
    if (!value.is_object())
        return fail(fmt::format("invalid type: {}, expected internally tagged enum EventTarget",
                                describeJson(value)));
    auto kind = value.find("kind");
    if (kind == value.end()) return fail("missing field `kind`");
    if (!kind->is_string())
        return fail(
            fmt::format("invalid type: {}, expected variant identifier", describeJson(*kind)));
    EventAddress address;
    auto name = kind->get<std::string>();
    auto found = std::find_if(std::begin(kinds), std::end(kinds),
                              [&](const auto& k) { return k.first == name; });
    if (found == std::end(kinds))
        return fail(fmt::format("unknown variant `{}`, expected one of `Any`, `AnyLabel`, `App`, "
                                "`Window`, `Webview`, `WebviewWindow`",
                                name));
    address.kind = found->second;
    if (labelled(address.kind)) {
        auto label = value.find("label");
        if (label == value.end()) return fail("missing field `label`");
        if (!label->is_string())
            return fail(fmt::format("invalid type: {}, expected a string", describeJson(*label)));
        address.label = label->get<std::string>();
    }
    return address;
}

json toJson(const EventAddress& address) {
    json out = json::object();
    out["kind"] = std::string(kindName(address.kind));
    if (labelled(address.kind)) out["label"] = address.label;
    return out;
}

bool isValidEventName(std::string_view name) {
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(name.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(name.data()), i, length, c);
        if (c < 0) return false;
        if (c == '-' || c == '/' || c == ':' || c == '_') continue;
        if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) continue;
        auto type = u_charType(c);
        if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER)
            continue;
        return false;
    }
    return true;
}

bool addressReceives(const EventAddress& s, const EventAddress& aimed) {
    if (s.kind == Kind::Any) return true;
    switch (aimed.kind) {
    case Kind::Any:
        return true;
    case Kind::App:
        return s.kind == Kind::App;
    case Kind::AnyLabel:
        return s.kind != Kind::App && s.label == aimed.label;
    case Kind::Window:
    case Kind::Webview:
    case Kind::WebviewWindow:
        return (s.kind == Kind::AnyLabel || s.kind == aimed.kind) && s.label == aimed.label;
    }
    return false;
}

SubscriptionFilter windowFilter(std::string label) {
    return [label = std::move(label)](const EventAddress& s) {
        return s.kind == Kind::Any ||
               ((s.kind == Kind::Window || s.kind == Kind::WebviewWindow) && s.label == label);
    };
}

SubscriptionFilter webviewFilter(std::string label) {
    return [label = std::move(label)](const EventAddress& s) {
        return s.kind == Kind::Any ||
               ((s.kind == Kind::Webview || s.kind == Kind::WebviewWindow) && s.label == label);
    };
}

std::string listenScript(std::string_view event, const EventAddress& target, std::uint32_t id,
                         std::uint32_t handler) {
    json entry = {{"target", toJson(target)}, {"handlerId", handler}};
    return fmt::format(
        "(function () {{ const registryName = '__internal_unstable_listeners_object_id__'; "
        "const registry = window[registryName] || (window[registryName] = {{}}); "
        "const name = {}; const entry = registry[name] || (registry[name] = {{}}); "
        "Object.defineProperty(entry, {}, {{ value: {}, configurable: true, enumerable: true, "
        "writable: true }}); }})();",
        dumpJson(std::string(event)), id, dumpJson(entry));
}

std::string deliveryScript(std::string_view event, std::string_view payloadJson,
                           const std::vector<std::uint32_t>& ids) {
    // The name rule keeps quotes and backslashes out of the literal.
    return fmt::format(
        "window['__internal_unstable_listeners_function_id__']({{event: '{}', payload: {}}}, {});",
        event, payloadJson, dumpJson(json(ids)));
}

EventBus::EventBus(Host& host, std::function<std::vector<std::string>()> webviews)
    : host_(host), webviews_(std::move(webviews)) {}

void EventBus::subscribe(const std::string& webview, const std::string& event, EventAddress address,
                         std::uint32_t id) {
    std::lock_guard lock(mutex_);
    registry_[webview][event].push_back({std::move(address), id});
}

void EventBus::unsubscribe(const std::string& webview, const std::string& event, std::uint32_t id) {
    std::lock_guard lock(mutex_);
    auto view = registry_.find(webview);
    if (view == registry_.end()) return;
    auto entry = view->second.find(event);
    if (entry == view->second.end()) return;
    std::erase_if(entry->second, [id](const Subscription& s) { return s.id == id; });
}

Result<void> EventBus::emit(const std::string& event, const json& payload) {
    return emitFiltered(event, payload, [](const EventAddress&) { return true; });
}

Result<void> EventBus::emitTo(const EventAddress& target, const std::string& event,
                              const json& payload) {
    return emitFiltered(event, payload,
                        [&target](const EventAddress& s) { return addressReceives(s, target); });
}

Result<void> EventBus::emitFiltered(const std::string& event, const json& payload,
                                    const SubscriptionFilter& filter) {
    if (!isValidEventName(event))
        return fail("only alphanumeric, '-', '/', ':', '_' permitted for event names: " + event);
    const std::string payloadJson = dumpJson(payload);
    const auto views = webviews_();
    std::lock_guard lock(mutex_);
    for (const auto& view : views) {
        auto registered = registry_.find(view);
        if (registered == registry_.end()) continue;
        auto entry = registered->second.find(event);
        if (entry == registered->second.end()) continue;
        std::vector<std::uint32_t> ids;
        for (const auto& s : entry->second)
            if (filter(s.address)) ids.push_back(s.id);
        host_.evaluateScript(view, deliveryScript(event, payloadJson, ids));
    }
    return ok();
}

bool EventBus::hasWindowSubscription(const std::string& windowLabel,
                                     const std::string& event) const {
    std::lock_guard lock(mutex_);
    for (const auto& [view, events] : registry_) {
        auto entry = events.find(event);
        if (entry == events.end()) continue;
        for (const auto& s : entry->second)
            if ((s.address.kind == Kind::Window || s.address.kind == Kind::WebviewWindow) &&
                s.address.label == windowLabel)
                return true;
    }
    return false;
}

} // namespace pensly::bridge
