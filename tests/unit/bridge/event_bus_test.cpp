// The event bus: the name rule, address reading, who receives what, and the
// scripts that carry events into pages.
#include "bridge/event_bus.h"
#include "fake_host.h"

#include <gtest/gtest.h>

namespace pensly::bridge {
namespace {

using Kind = EventAddress::Kind;
using nlohmann::json;

// Empty names and letters or digits from non-Latin scripts pass. Spaces, quotes, backslashes,
// dots, emoji and a lone 0xff byte fail.
TEST(EventName, FollowsTheRule) {
    const std::pair<const char*, bool> cases[] = {
        {"pensly://new-note", true},
        {"", true},
        {"a_b-c/d:e", true},
        {"notiz\u00e4\u65e5\u672c\u0661", true},
        {"\u2167", true}, // letters and numbers of any script
        {"has space", false},
        {"quote'", false},
        {"back\\slash", false},
        {"dot.ted", false},
        {"emoji\U0001F600", false},
        {"\xff", false},
    };
    for (auto [name, valid] : cases)
        EXPECT_EQ(isValidEventName(name), valid) << name;
}

TEST(EventAddress, ReadsEveryKindAndExplainsBadOnes) {
    // readEventAddress returns a value or an error. A label is read for the kinds that need one.
    EXPECT_EQ(readEventAddress(json{{"kind", "Any"}}).value().kind, Kind::Any);
    EXPECT_EQ(readEventAddress(json{{"kind", "App"}}).value().kind, Kind::App);
    auto window = readEventAddress(json{{"kind", "Window"}, {"label", "main"}}).value();
    EXPECT_EQ(window, (EventAddress{Kind::Window, "main"}));
    EXPECT_EQ(toJson(window).dump(), R"({"kind":"Window","label":"main"})");
    // The errors name the unknown variant and list all six kinds, or name the missing field.
    const std::pair<json, const char*> bad[] = {
        {json{{"kind", "Nope"}},
         "unknown variant `Nope`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, "
         "`WebviewWindow`"},
        {json{{"kind", "Webview"}}, "missing field `label`"},
        {json::object(), "missing field `kind`"},
    };
    for (const auto& [value, message] : bad)
        EXPECT_EQ(readEventAddress(value).error().message, message) << value.dump();
    // A bare JSON string is not an object, so it is rejected.
    EXPECT_FALSE(readEventAddress(json("Any")).has_value());
}

// Each row is the address an event is aimed at, and each column is a subscriber from subs. An Any
// subscriber gets every event. An App event reaches only Any and App subscribers. A Window "main"
// event reaches the Any, AnyLabel "main" and Window "main" subscribers, but not Webview,
// WebviewWindow or another window's label.
TEST(EventAddress, FilterTable) {
    const EventAddress any{Kind::Any, ""}, app{Kind::App, ""}, anyLabel{Kind::AnyLabel, "main"},
        window{Kind::Window, "main"}, webview{Kind::Webview, "main"},
        both{Kind::WebviewWindow, "main"}, otherWindow{Kind::Window, "other"};
    const EventAddress subs[] = {any, app, anyLabel, window, webview, both, otherWindow};
    struct Row {
        EventAddress aimed;
        std::vector<bool> receives; // in the order of `subs`
    };
    const Row rows[] = {
        {any, {true, true, true, true, true, true, true}},
        {app, {true, true, false, false, false, false, false}},
        {anyLabel, {true, false, true, true, true, true, false}},
        {window, {true, false, true, true, false, false, false}},
        {webview, {true, false, true, false, true, false, false}},
        {both, {true, false, true, false, false, true, false}},
    };
    for (const auto& row : rows)
        for (std::size_t i = 0; i < std::size(subs); ++i)
            EXPECT_EQ(addressReceives(subs[i], row.aimed), row.receives[i])
                << toJson(subs[i]).dump() << " for " << toJson(row.aimed).dump();

    // The platform-event filters: windowFilter("main") accepts Any, Window "main" and
    // WebviewWindow "main", while webviewFilter("main") accepts Any, Webview "main" and
    // WebviewWindow "main". App and AnyLabel pass neither.
    auto windowEvents = windowFilter("main");
    auto webviewEvents = webviewFilter("main");
    const std::pair<EventAddress, std::pair<bool, bool>> platform[] = {
        {any, {true, true}},           {app, {false, false}},    {anyLabel, {false, false}},
        {window, {true, false}},       {webview, {false, true}}, {both, {true, true}},
        {otherWindow, {false, false}},
    };
    for (const auto& [sub, expected] : platform) {
        EXPECT_EQ(windowEvents(sub), expected.first) << toJson(sub).dump();
        EXPECT_EQ(webviewEvents(sub), expected.second) << toJson(sub).dump();
    }
}

TEST(EventScripts, InlineThePayloadAndQuoteTheName) {
    // The name goes in single quotes, the payload text is inlined as given, and the ids become an
    // array.
    EXPECT_EQ(deliveryScript("pensly://new-note", "null", {3, 4}),
              "window['__internal_unstable_listeners_function_id__']({event: "
              "'pensly://new-note', payload: null}, [3,4]);");
    // Payload text arrives as JSON, so page-hostile text stays a string.
    auto script = deliveryScript("x", json("</script>'\"\\").dump(), {});
    EXPECT_NE(script.find(R"(payload: "</script>'\"\\")"), std::string::npos) << script;
    // listenScript writes the name as a JSON string and serialises the handler id together with
    // its target.
    auto listen = listenScript("a'b", EventAddress{Kind::Window, "main"}, 7, 99);
    EXPECT_NE(listen.find(R"(const name = "a'b";)"), std::string::npos) << listen;
    EXPECT_NE(listen.find(R"({"handlerId":99,"target":{"kind":"Window","label":"main"}})"),
              std::string::npos)
        << listen;
}

TEST(EventBus, DeliversToWebviewsWithAnEntryEvenWhenNoIdPasses) {
    testing::FakeHost host;
    // The callable lists the webview labels the bus may address. "quiet" never subscribes and
    // therefore gets no script.
    EventBus bus(host, [] { return std::vector<std::string>{"main", "side", "quiet"}; });
    auto a = bus.nextListenerId(), b = bus.nextListenerId();
    EXPECT_EQ(b, a + 1);
    bus.subscribe("main", "ping", {Kind::Window, "main"}, a);
    bus.subscribe("side", "ping", {Kind::App, ""}, b);

    // App does not reach main's Window subscription, yet main still gets a script, with an empty
    // id list. side gets [b].
    ASSERT_TRUE(bus.emitTo({Kind::App, ""}, "ping", json{{"n", 1}}).has_value());
    auto scripts = host.scripts();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0].first, "main");
    EXPECT_NE(scripts[0].second.find(", [])"), std::string::npos);
    EXPECT_EQ(scripts[1].first, "side");
    EXPECT_NE(scripts[1].second.find(", [" + std::to_string(b) + "])"), std::string::npos);

    host.clearScripts();
    bus.unsubscribe("side", "ping", b);
    // Removing an id that is already gone is accepted without error.
    bus.unsubscribe("side", "ping", b); // twice is fine
    ASSERT_TRUE(bus.emit("ping", nullptr).has_value());
    // side keeps its entry for "ping", so the second script still goes to it, with an empty list.
    EXPECT_NE(host.scripts().at(1).second.find(", [])"), std::string::npos);

    // An invalid name is refused with an error that quotes the allowed characters and the name.
    auto refused = bus.emit("bad name", nullptr);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message,
              "only alphanumeric, '-', '/', ':', '_' permitted for event names: bad name");
}

// An emit that every subscription receives sends its id list once; later
// ones name it by version until a subscription comes or goes. A filtered
// emit always carries its own ids.
TEST(EventBus, SendsAWholeIdListOnceUntilItChanges) {
    testing::FakeHost host;
    EventBus bus(host, [] { return std::vector<std::string>{"main"}; });
    bus.subscribe("main", "tick", {Kind::Any, ""}, 1);
    bus.subscribe("main", "tick", {Kind::Window, "main"}, 2);
    auto last = [&] { return host.scripts().back().second; };
    const std::string deliverList =
        "window.__PENSLY_EVENTS__.deliverList({event: 'tick', payload: ";

    ASSERT_TRUE(bus.emit("tick", 1).has_value());
    const std::string first = last();
    // The first emit that reaches every subscription sends the whole list [1,2] along with a
    // version.
    EXPECT_EQ(first.rfind(deliverList + "1}, ", 0), 0u) << first;
    EXPECT_NE(first.find(", [1,2]);"), std::string::npos) << first;
    // The version is the text between "}, " and ", [", for example V in "…payload: 1}, V,
    // [1,2]);".
    const std::string version =
        first.substr(first.find("}, ") + 3, first.rfind(", [") - first.find("}, ") - 3);
    ASSERT_TRUE(bus.emit("tick", 2).has_value());
    // The next emit with the same subscriptions sends only the version.
    EXPECT_EQ(last(), deliverList + "2}, " + version + ");");

    // App reaches only subscription 1, so that emit carries its own list [1].
    ASSERT_TRUE(bus.emitTo({Kind::App, ""}, "tick", 3).has_value());
    EXPECT_NE(last().find(", [1]);"), std::string::npos) << last();
    // windowFilter("main") passes both subscriptions, so only the version is sent and no list.
    ASSERT_TRUE(bus.emitFiltered("tick", 4, windowFilter("main")).has_value());
    EXPECT_NE(last().find(deliverList + "4}, "), std::string::npos) << last();
    EXPECT_EQ(last().find("[1,2]"), std::string::npos) << "no change, no list: " << last();

    // Removing id 2 or adding id 5 changes the set, so the next emit sends a list and a new
    // version.
    for (auto change : {+[](EventBus& b) { b.unsubscribe("main", "tick", 2); },
                        +[](EventBus& b) {
                            b.subscribe("main", "tick", {Kind::Any, ""}, 5);
                        }}) {
        change(bus);
        ASSERT_TRUE(bus.emit("tick", nullptr).has_value());
        EXPECT_NE(last().find(", ["), std::string::npos) << "a change sends the list: " << last();
        EXPECT_EQ(last().find(version + ","), std::string::npos) << last();
    }
    bus.unsubscribe("main", "tick", 99); // nothing removed, nothing changed
    ASSERT_TRUE(bus.emit("tick", nullptr).has_value());
    EXPECT_EQ(last().find(", ["), std::string::npos) << last();
}

// Only Window or WebviewWindow subscriptions with the label "main" count. Any, Webview and Window
// "other" do not.
TEST(EventBus, OnlyWindowSubscriptionsOfThatLabelKeepAWindowOpen) {
    testing::FakeHost host;
    EventBus bus(host, [] { return std::vector<std::string>{"main"}; });
    const std::string close = "shell://close-requested";
    bus.subscribe("main", close, {Kind::Any, ""}, 1);
    bus.subscribe("main", close, {Kind::Webview, "main"}, 2);
    bus.subscribe("main", close, {Kind::Window, "other"}, 3);
    EXPECT_FALSE(bus.hasWindowSubscription("main", close));
    bus.subscribe("main", close, {Kind::WebviewWindow, "main"}, 4);
    EXPECT_TRUE(bus.hasWindowSubscription("main", close));
}

} // namespace
} // namespace pensly::bridge
