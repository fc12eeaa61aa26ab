#pragma once
// Publish/subscribe between the shell and its pages. Pages subscribe by
// event name with an address filter; native code and pages publish; delivery
// into a page is a script evaluated in its webview.
#include "base/result.h"
#include "bridge/host.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace pensly::bridge {

struct EventAddress {
    enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
    Kind kind = Kind::Any;
    std::string label; // for the labelled kinds

    bool operator==(const EventAddress&) const = default;
};

// {"kind": ..., "label": ...}; errors carry the JSON reader's message.
Result<EventAddress> readEventAddress(const nlohmann::json& value);
nlohmann::json toJson(const EventAddress& address);

// Letters and numbers of any script, "-", "/", ":" and "_"; empty is valid.
bool isValidEventName(std::string_view name);
inline constexpr std::string_view eventNameRule =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// Whether a subscription with address `subscription` receives an event aimed
// at `aimed`.
bool addressReceives(const EventAddress& subscription, const EventAddress& aimed);
using SubscriptionFilter = std::function<bool(const EventAddress& subscription)>;
SubscriptionFilter windowFilter(std::string label);
SubscriptionFilter webviewFilter(std::string label);

// The page-side scripts.
std::string listenScript(std::string_view event, const EventAddress& target, std::uint32_t id,
                         std::uint32_t handler);
std::string deliveryScript(std::string_view event, std::string_view payloadJson,
                           const std::vector<std::uint32_t>& ids);
// Delivery to every subscription of the event in that webview. The page
// keeps the last id list it was given per event name under `version`; with
// no ids the script names that list instead of repeating it, since a long
// script costs far more to evaluate than the handlers it runs.
std::string listDeliveryScript(std::string_view event, std::string_view payloadJson,
                               std::uint64_t version, const std::vector<std::uint32_t>* ids);

class EventBus {
public:
    // `webviews` lists the labels of the open webviews.
    EventBus(Host& host, std::function<std::vector<std::string>()> webviews);

    std::uint32_t nextListenerId() { return nextId_.fetch_add(1); }
    // Records a subscription, at most kMaxSubscriptions per webview.
    // `announce` runs under the registry's lock once the subscription fits
    // and before it is recorded (the listen command hands the page its side
    // there, so no delivery overtakes it); its failure records nothing.
    Result<void> subscribe(const std::string& webview, const std::string& event,
                           EventAddress address, std::uint32_t id,
                           const std::function<Result<void>()>& announce = {});
    void unsubscribe(const std::string& webview, const std::string& event, std::uint32_t id);
    // A new document in the webview: the subscriptions of the one before go.
    void dropWebview(const std::string& webview);
    std::size_t subscriptions(const std::string& webview) const;

    // Native publishing; the name must follow the rule.
    Result<void> emit(const std::string& event, const nlohmann::json& payload);
    Result<void> emitTo(const EventAddress& target, const std::string& event,
                        const nlohmann::json& payload);
    // An empty filter passes every subscription.
    Result<void> emitFiltered(const std::string& event, const nlohmann::json& payload,
                              const SubscriptionFilter& filter);

    // A subscription to `event` of kind Window or WebviewWindow for this
    // window label, in any webview (what keeps a window from closing itself).
    bool hasWindowSubscription(const std::string& windowLabel, const std::string& event) const;

private:
    struct Subscription {
        EventAddress address;
        std::uint32_t id;
    };
    // The subscriptions of one event name in one webview. Every change takes
    // a new version, so a list the page holds is never mistaken for a later
    // one; a page loaded since it was sent holds no list and none of its ids.
    struct Entry {
        std::vector<Subscription> subscriptions;
        std::uint64_t version = 0;
        bool listSent = false;
    };
    void changed(Entry& entry);
    Host& host_;
    std::function<std::vector<std::string>()> webviews_;
    std::atomic<std::uint32_t> nextId_{0};
    mutable std::mutex mutex_;
    // webview label -> event name -> subscriptions
    std::map<std::string, std::map<std::string, Entry>> registry_;
    std::uint64_t versions_ = 0;
};

} // namespace pensly::bridge
