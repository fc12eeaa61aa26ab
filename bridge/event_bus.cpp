/*
 * Records each webview's subscriptions per event name and delivers emits by evaluating scripts in
 * the webviews through Host. subscribe and unsubscribe change an Entry and give it a new version
 * through changed(). emitFiltered walks the open webviews and, for each Entry, chooses between
 * listing ids explicitly and using the list form. The list form sends the full id list once per
 * version and afterwards names only the version. Free functions convert EventAddress to and from
 * JSON, check event names, and build the page-side script text. mutex_ guards registry_ and
 * versions_.
 */
#include "bridge/event_bus.h"

#include "base/json_text.h"
#include "bridge/page_limits.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>

namespace pensly::bridge {

using nlohmann::json;
using Kind = EventAddress::Kind;

namespace {

// One table serves both reading kind names and writing them. Its names match those listed in
// readEventAddress's error text.
constexpr std::pair<std::string_view, Kind> kinds[] = {
    {"Any", Kind::Any},       {"AnyLabel", Kind::AnyLabel}, {"App", Kind::App},
    {"Window", Kind::Window}, {"Webview", Kind::Webview},   {"WebviewWindow", Kind::WebviewWindow},
};

// Every kind except Any and App carries a label.
bool labelled(Kind kind) {
    return kind != Kind::Any && kind != Kind::App;
}

std::string_view kindName(Kind kind) {
    // All six kinds are in the table, so the fallback is not reached for a valid Kind.
    for (auto [name, k] : kinds)
        if (k == kind) return name;
    return "Any";
}

} // namespace

// Errors appear in a fixed order: not an object, no kind, kind not a string, unknown kind, then a
// missing or non-string label. For Any and App any "label" member is ignored, so
// {"kind":"App","label":"x"} reads as App with an empty label.
Result<EventAddress> readEventAddress(const json& value) {
    if (!value.is_object())
        return fail(invalidTypeText(value, "internally tagged enum EventTarget"));
    auto kind = value.find("kind");
    if (kind == value.end()) return fail("missing field `kind`");
    if (!kind->is_string()) return fail(invalidTypeText(*kind, "variant identifier"));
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
        if (!label->is_string()) return fail(invalidTypeText(*label, "a string"));
        address.label = label->get<std::string>();
    }
    return address;
}

json toJson(const EventAddress& address) {
    json out = json::object();
    out["kind"] = std::string(kindName(address.kind));
    // Unlabelled kinds are written without "label", matching what readEventAddress reads.
    if (labelled(address.kind)) out["label"] = address.label;
    return out;
}

// U8_NEXT decodes one code point and advances i. Malformed UTF-8 gives a negative c, which is
// refused. "a:b" passes and "a b" fails because a space is neither alphabetic nor a number. An
// empty name never enters the loop and is valid.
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
        // Numbers are accepted from all three Unicode number categories: decimal digits, letter
        // numbers and other numbers.
        if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER)
            continue;
        return false;
    }
    return true;
}

bool addressReceives(const EventAddress& s, const EventAddress& aimed) {
    // An Any subscription receives everything, whatever the target.
    if (s.kind == Kind::Any) return true;
    // For example, a Window "main" subscription receives AnyLabel "main" and Window "main" but not
    // Webview "main". An AnyLabel "main" subscription receives all three labelled kinds aimed at
    // "main". App targets reach only App and Any subscriptions.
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
    // Reached only for a Kind value outside the enumerators.
    return false;
}

// Unlike addressReceives, AnyLabel subscriptions do not pass this filter. Only Any and the
// window-labelled kinds with a matching label do.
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

// The event name and the entry are embedded as JSON literals through dumpJson, and the id as a
// bare number. The doubled braces are fmt escapes for literal braces. defineProperty stores the
// entry under the listener id inside the event's object.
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

namespace {

// The 16-character buffer holds any uint32, which has at most 10 digits. The output looks like
// "[1,2,3]", or "[]" for no ids.
void appendIds(std::string& script, const std::vector<std::uint32_t>& ids) {
    script.push_back('[');
    char digits[16];
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) script.push_back(',');
        auto end = std::to_chars(digits, digits + sizeof digits, ids[i]).ptr;
        script.append(digits, end);
    }
    script.push_back(']');
}

// The record literal; the name rule keeps quotes and backslashes out of it.
void appendRecord(std::string& script, std::string_view event, std::string_view payloadJson) {
    script.append("{event: '").append(event).append("', payload: ").append(payloadJson).append("}");
}

} // namespace

// Written by hand rather than through a JSON value: for one emit to many
// listeners this text is most of the shell's work.
std::string deliveryScript(std::string_view event, std::string_view payloadJson,
                           const std::vector<std::uint32_t>& ids) {
    std::string script;
    // The 80 covers the fixed text, and 11 per id covers up to 10 digits plus a comma.
    script.reserve(80 + event.size() + payloadJson.size() + ids.size() * 11);
    script.append("window['__internal_unstable_listeners_function_id__'](");
    appendRecord(script, event, payloadJson);
    script.append(", ");
    appendIds(script, ids);
    script.append(");");
    return script;
}

// For example, event "save", payload {"a":1}, version 7 and no ids give:
// window.__PENSLY_EVENTS__.deliverList({event: 'save', payload: {"a":1}}, 7);
std::string listDeliveryScript(std::string_view event, std::string_view payloadJson,
                               std::uint64_t version, const std::vector<std::uint32_t>* ids) {
    std::string script;
    script.reserve(80 + event.size() + payloadJson.size() + (ids ? ids->size() * 11 : 0));
    script.append("window.__PENSLY_EVENTS__.deliverList(");
    appendRecord(script, event, payloadJson);
    script.append(", ").append(std::to_string(version));
    if (ids) {
        script.append(", ");
        appendIds(script, *ids);
    }
    script.append(");");
    return script;
}

EventBus::EventBus(Host& host, std::function<std::vector<std::string>()> webviews)
    : host_(host), webviews_(std::move(webviews)) {}

// The limit counts subscriptions across all the webview's event names. A refused call still leaves
// an empty map for the webview, because registry_[webview] creates it.
Result<void> EventBus::subscribe(const std::string& webview, const std::string& event,
                                 EventAddress address, std::uint32_t id,
                                 const std::function<Result<void>()>& announce) {
    std::lock_guard lock(mutex_);
    auto& events = registry_[webview];
    std::size_t held = 0;
    for (const auto& [_, entry] : events)
        held += entry.subscriptions.size();
    if (held >= kMaxSubscriptions)
        return fail(fmt::format("this page holds {} event subscriptions, the most it may; "
                                "unsubscribe some first",
                                kMaxSubscriptions));
    // If announce fails, PENSLY_TRY returns before events[event] is created, so no Entry is made
    // for the name.
    if (announce) PENSLY_TRY(announce());
    Entry& entry = events[event];
    entry.subscriptions.push_back({std::move(address), id});
    // The new version and the cleared listSent make the next full emit send the id list again.
    changed(entry);
    return ok();
}

void EventBus::dropWebview(const std::string& webview) {
    std::lock_guard lock(mutex_);
    // versions_ is not reset here, so entries made for the next document never reuse a version the
    // page might still hold.
    registry_.erase(webview);
}

std::size_t EventBus::subscriptions(const std::string& webview) const {
    std::lock_guard lock(mutex_);
    auto view = registry_.find(webview);
    if (view == registry_.end()) return 0;
    std::size_t held = 0;
    for (const auto& [_, entry] : view->second)
        held += entry.subscriptions.size();
    return held;
}

void EventBus::unsubscribe(const std::string& webview, const std::string& event, std::uint32_t id) {
    std::lock_guard lock(mutex_);
    auto view = registry_.find(webview);
    // An unknown webview, event or id is a no-op. An Entry emptied here stays in the map.
    if (view == registry_.end()) return;
    auto entry = view->second.find(event);
    if (entry == view->second.end()) return;
    // erase_if returns the removed count, so the version changes only when a subscription actually
    // went.
    if (std::erase_if(entry->second.subscriptions,
                      [id](const Subscription& s) { return s.id == id; }))
        changed(entry->second);
}

void EventBus::changed(Entry& entry) {
    // The counter is shared by every Entry, so each change takes a version no other entry has had.
    // Callers hold mutex_.
    entry.version = ++versions_;
    entry.listSent = false;
}

Result<void> EventBus::emit(const std::string& event, const json& payload) {
    return emitFiltered(event, payload, nullptr);
}

Result<void> EventBus::emitTo(const EventAddress& target, const std::string& event,
                              const json& payload) {
    // The filter captures target by reference, which holds because emitFiltered finishes within
    // this call.
    return emitFiltered(event, payload,
                        [&target](const EventAddress& s) { return addressReceives(s, target); });
}

Result<void> EventBus::emitFiltered(const std::string& event, const json& payload,
                                    const SubscriptionFilter& filter) {
    // The name is checked before anything else, so a bad name reaches no webview.
    if (!isValidEventName(event))
        return fail("only alphanumeric, '-', '/', ':', '_' permitted for event names: " + event);
    // The payload is serialised once and reused for every webview. The webview list is fetched
    // before the lock is taken.
    const std::string payloadJson = dumpJson(payload);
    const auto views = webviews_();
    std::lock_guard lock(mutex_);
    for (const auto& view : views) {
        auto registered = registry_.find(view);
        // Only webviews that are both open and registered are considered.
        if (registered == registry_.end()) continue;
        auto entry = registered->second.find(event);
        if (entry == registered->second.end()) continue;
        Entry& subscribed = entry->second;
        // An emit to everyone after the list went out needs no ids at all.
        if (!filter && subscribed.listSent) {
            host_.evaluateScript(
                view, listDeliveryScript(event, payloadJson, subscribed.version, nullptr));
            continue;
        }
        std::vector<std::uint32_t> ids;
        ids.reserve(subscribed.subscriptions.size());
        for (const auto& s : subscribed.subscriptions)
            if (!filter || filter(s.address)) ids.push_back(s.id);
        // When the filter excluded any subscription, the exact ids go out and listSent is left
        // alone, because the page's stored list would deliver to too many.
        if (ids.size() < subscribed.subscriptions.size()) {
            host_.evaluateScript(view, deliveryScript(event, payloadJson, ids));
            continue;
        }
        // When every subscription passed, the list form is used. For example, with three
        // subscriptions at version 5 and listSent false, the first emit sends [a,b,c] with 5.
        // Later unfiltered emits send only 5 through the branch above, until a change gives a new
        // version.
        host_.evaluateScript(view, listDeliveryScript(event, payloadJson, subscribed.version,
                                                      subscribed.listSent ? nullptr : &ids));
        subscribed.listSent = true;
    }
    return ok();
}

bool EventBus::hasWindowSubscription(const std::string& windowLabel,
                                     const std::string& event) const {
    std::lock_guard lock(mutex_);
    // Every webview is searched. Any and AnyLabel subscriptions do not count here, only Window and
    // WebviewWindow ones with this exact label.
    for (const auto& [view, events] : registry_) {
        auto entry = events.find(event);
        if (entry == events.end()) continue;
        for (const auto& s : entry->second.subscriptions)
            if ((s.address.kind == Kind::Window || s.address.kind == Kind::WebviewWindow) &&
                s.address.label == windowLabel)
                return true;
    }
    return false;
}

} // namespace pensly::bridge
