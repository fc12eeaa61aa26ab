// What one page can make the shell hold, and what goes when a new document
// commits in its webview: event subscriptions, parked channel bodies and
// queued channel messages, replies on their way, resources.
#include "bridge/channel.h"
#include "bridge/dispatcher.h"
#include "bridge/event_bus.h"
#include "bridge/page_limits.h"
#include "bridge/resource_table.h"
#include "bridge/transports.h"
#include "commands/event_family.h"
#include "fake_host.h"

#include <gtest/gtest.h>

namespace pensly::bridge {
namespace {

using Kind = EventAddress::Kind;
using nlohmann::json;
using testing::FakeHost;

// The key that Held builds its Transports with and that Held's requests carry.
constexpr std::string_view kKey = "0123456789abcdefABCD";

// The listen command as the dispatcher hands it over, from a given document.
struct Listen {
    FakeHost host;
    // The bus is built with a function that always returns the single label main.
    EventBus bus{host, [] { return std::vector<std::string>{"main"}; }};
    // Shared, so that every call started by start sees the same queue and takes its document
    // marker from it.
    std::shared_ptr<ChannelDataQueue> queue = std::make_shared<ChannelDataQueue>();
    // The event family's commands folded into one handler that takes the command name and the
    // call.
    CommandHandler handler = handlerOf(commands::eventFamily(bus));

    // Starts the call; its work waits on the task runner (host.runTasks()).
    std::shared_ptr<std::optional<Reply>> start(const std::string& event) {
        // The responder fills this shared slot when a reply comes. An empty optional means no
        // reply has arrived yet.
        auto slot = std::make_shared<std::optional<Reply>>();
        Invocation call;
        call.request.body = json{
            {"event", event}, {"target", {{"kind", "Window"}, {"label", "main"}}}, {"handler", 7}};
        call.command = "listen";
        call.windowLabel = call.webviewLabel = "main";
        call.responder = std::make_shared<Responder>([slot](Reply r) { *slot = std::move(r); });
        call.host = &host;
        call.channelQueue = queue;
        // The call takes main's current document marker when it starts. A newDocument after this
        // makes the call belong to the old document.
        call.document = queue->document("main");
        // The work is queued on the host's task runner, so nothing is subscribed until runTasks.
        handler("listen", call);
        return slot;
    }
};

// listen subscribes main through the event family. A direct subscribe from side, targeting window
// main, lets the test check that dropping main removes only main's own entries.
TEST(NewDocument, TheOldDocumentsSubscriptionsGo) {
    Listen page;
    auto reply = page.start("shell://close-requested");
    page.host.runTasks();
    ASSERT_TRUE(*reply);
    EXPECT_EQ((*reply)->kind, Reply::Kind::Json);
    page.bus.subscribe("side", "shell://close-requested", {Kind::Window, "main"}, 99);
    EXPECT_TRUE(page.bus.hasWindowSubscription("main", "shell://close-requested"));

    // Marking the new document in the queue and dropping main's subscriptions on the bus are
    // separate calls, and the test makes both.
    page.queue->newDocument("main");
    page.bus.dropWebview("main");
    EXPECT_EQ(page.bus.subscriptions("main"), 0u);
    // Another webview's subscriptions are its own.
    EXPECT_EQ(page.bus.subscriptions("side"), 1u);
    page.bus.dropWebview("side");
    // Once main's own entries are dropped, only side's subscription still targets window main.
    // Dropping side leaves nothing targeting main.
    EXPECT_FALSE(page.bus.hasWindowSubscription("main", "shell://close-requested"));
}

// A listen call of the old document still waiting when the new one commits
// must not leave a subscription the new document never made.
TEST(NewDocument, AListenOfTheOldDocumentThatRunsLateRecordsNothing) {
    // The listen starts under the old document but runs only after the commit. It must answer with
    // an error, record no subscription and evaluate nothing in the page. clearScripts empties the
    // log first, so any such script would show.
    Listen page;
    auto reply = page.start("shell://close-requested");
    page.queue->newDocument("main");
    page.bus.dropWebview("main");
    page.host.clearScripts();
    page.host.runTasks();
    ASSERT_TRUE(*reply);
    EXPECT_EQ((*reply)->kind, Reply::Kind::Error);
    EXPECT_EQ(page.bus.subscriptions("main"), 0u);
    EXPECT_FALSE(page.bus.hasWindowSubscription("main", "shell://close-requested"));
    EXPECT_TRUE(page.host.scripts().empty());
    // The new document subscribes as usual.
    auto again = page.start("shell://close-requested");
    page.host.runTasks();
    EXPECT_EQ((*again)->kind, Reply::Kind::Json);
    EXPECT_EQ(page.bus.subscriptions("main"), 1u);
}

// main is filled to kMaxSubscriptions directly on the bus. Odd i go to event a and even i to event
// b, with handler id i. After that, a listen for c must fail with the limit message, which names
// 10000.
TEST(PageLimits, SubscriptionsStopAtTheLimitWithAClearError) {
    Listen page;
    for (std::uint32_t i = 0; i < kMaxSubscriptions; ++i)
        ASSERT_TRUE(page.bus.subscribe("main", i % 2 ? "a" : "b", {Kind::Any, ""}, i));
    page.host.clearScripts();
    auto reply = page.start("c");
    page.host.runTasks();
    ASSERT_TRUE(*reply);
    EXPECT_EQ((*reply)->kind, Reply::Kind::Error);
    EXPECT_EQ((*reply)->json, json("this page holds 10000 event subscriptions, the most it may; "
                                   "unsubscribe some first")
                                  .dump());
    EXPECT_TRUE(page.host.scripts().empty()) << "the page was told of a subscription";
    EXPECT_EQ(page.bus.subscriptions("main"), kMaxSubscriptions);
    // Another page is not held back, and one freed place is usable again.
    EXPECT_TRUE(page.bus.subscribe("side", "c", {Kind::Any, ""}, 1));
    // Handler 1 went to event a because 1 % 2 is 1. Removing it frees one place, so the next
    // subscribe on main succeeds.
    page.bus.unsubscribe("main", "a", 1);
    EXPECT_TRUE(page.bus.subscribe("main", "c", {Kind::Any, ""}, 2));
}

// Bodies parked for main before newDocument can no longer be taken, while side's body stays.
// Channel messages from the old document are never evaluated, whether they were sent before or
// after the commit.
TEST(NewDocument, ParkedBodiesAndQueuedMessagesOfTheOldDocumentGo) {
    FakeHost host;
    auto queue = std::make_shared<ChannelDataQueue>();
    auto parked = queue->put("main", std::string(9000, 'x'));
    auto other = queue->put("side", std::string("kept"));
    ASSERT_TRUE(parked && other);
    // With the main thread deferred, the channel's scripts wait until runMainThread. The message
    // sent before the commit is therefore still pending when the commit happens.
    host.deferMainThread(true);
    StreamChannel old(5, "main", host, queue);
    old.sendJsonText("1");
    queue->newDocument("main");
    old.sendJsonText("2"); // still running for the old page
    host.runMainThread();
    EXPECT_TRUE(host.scripts().empty());
    EXPECT_FALSE(queue->take("main", *parked));
    EXPECT_TRUE(queue->take("side", *other));
    // A channel of the new document delivers.
    StreamChannel(6, "main", host, queue).sendJsonText("3");
    host.runMainThread();
    ASSERT_EQ(host.scripts().size(), 1u);
    EXPECT_NE(host.scripts()[0].second.find("runCallback(6, { message: 3, index: 0 })"),
              std::string::npos)
        << host.scripts()[0].second;
}

// A refusal at the count limit leaves the queue at kMaxParkedBodies, and other webviews are
// counted separately. The byte limit is checked against the sum for main. With kMaxParkedBytes -
// 10 already parked, 11 more bytes are refused and exactly 10 fit.
TEST(PageLimits, ParkedBodiesAreBoundedInNumberAndBytes) {
    ChannelDataQueue queue;
    for (std::size_t i = 0; i < kMaxParkedBodies; ++i)
        ASSERT_TRUE(queue.put("main", std::string("x")));
    auto refused = queue.put("main", std::string("x"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "the page has not fetched its earlier channel messages (at most 4096 of 536870912 "
              "bytes together wait for it)");
    EXPECT_EQ(queue.size(), kMaxParkedBodies);
    EXPECT_TRUE(queue.put("side", std::string("x"))) << "another webview is not held back";

    ChannelDataQueue bytes;
    auto first = bytes.put("main", std::vector<std::uint8_t>(kMaxParkedBytes - 10));
    ASSERT_TRUE(first);
    EXPECT_FALSE(bytes.put("main", std::vector<std::uint8_t>(11)));
    EXPECT_TRUE(bytes.put("main", std::vector<std::uint8_t>(10)));
    // What was parked before the refusal is still there.
    EXPECT_EQ(bytes.take("main", *first)->index(), 1u);
}

// The clock is injected, so time moves only when the test adds to now. When take is called, early
// is a full kParkedBodyExpiry old and is gone. later is half that age and is still there.
// Afterwards the expired body no longer counts in size.
TEST(PageLimits, ParkedBodiesExpire) {
    auto now = std::chrono::steady_clock::time_point{};
    ChannelDataQueue queue([&now] { return now; });
    auto early = queue.put("main", std::string("early"));
    now += kParkedBodyExpiry / 2;
    auto later = queue.put("main", std::string("later"));
    ASSERT_TRUE(early && later);
    now += kParkedBodyExpiry / 2;
    EXPECT_FALSE(queue.take("main", *early));
    EXPECT_TRUE(queue.take("main", *later));
    EXPECT_EQ(queue.size(), 0u);
}

// The table is built with a limit of 3, so the fourth emplace is refused with a message naming 3.
// Closing one id frees a place. A default-constructed table accepts an emplace.
TEST(PageLimits, ResourcesStopAtTheLimitWithAClearError) {
    struct Item : Resource {};
    ResourceTable table(entropyResourceId, 3);
    std::vector<ResourceId> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(table.emplace<Item>().value());
    auto refused = table.emplace<Item>();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "this page holds 3 resources, the most it may; close some "
                                       "first");
    EXPECT_EQ(table.size(), 3u);
    ASSERT_TRUE(table.close(ids[0]));
    EXPECT_TRUE(table.emplace<Item>());
    EXPECT_TRUE(ResourceTable().emplace<Item>()) << "the default table takes resources";
}

// A dispatcher whose "app|hold" calls wait until the test answers them.
struct Held {
    FakeHost host;
    // A grant table with one local capability for window main holding core:app:default, compiled
    // against the app's origin. value() relies on the compile succeeding.
    CommandGrantTable table() {
        json caps = json::array({{{"identifier", "test"},
                                  {"local", true},
                                  {"windows", {"main"}},
                                  {"permissions", {"core:app:default"}}}});
        return compileGrantTable(caps, "https://pensly.app").value();
    }
    // Members are built in declaration order. host exists before the dispatcher is built from it
    // and the table, and transports wrap the finished dispatcher.
    Dispatcher dispatcher{host, table(), OriginRules{*url::parse("https://pensly.app/"), {}}};
    Transports transports{dispatcher, std::string(kKey)};
    std::vector<ResponderPtr> waiting;
    std::vector<std::string> replies;

    // Registers an app family. version keeps its responder in waiting and answers later, so each
    // version call stays in flight until the test replies or drops it. name answers at once.
    Held() {
        dispatcher.registerFamily(
            {"app",
             {{"version",
               [this](Invocation& call) -> Result<Answer> {
                   waiting.push_back(call.responder);
                   return Answer::later();
               }},
              {"name", [](Invocation&) -> Result<Answer> { return "Pensly"; }}}});
    }
    // Dispatches a request from main's document address with the shared key. Only the webview
    // varies; the window is always main. Every reply is logged as text with an ok or error prefix.
    void call(const std::string& command, json body = json::object(),
              const std::string& webview = "main") {
        BridgeRequest request;
        request.command = command;
        request.key = std::string(kKey);
        request.callerUrl = *url::parse("https://pensly.app/notes");
        request.body = std::move(body);
        dispatcher.dispatch(
            std::move(request), "main", webview, std::make_shared<Responder>([this](Reply r) {
                replies.push_back((r.kind == Reply::Kind::Error ? "error " : "ok ") + r.json);
            }));
    }
};

// main is filled with kMaxCallsInFlight held calls. Both one more held call and a call that would
// answer at once are refused with the limit message, which names 256.
TEST(PageLimits, CallsInFlightStopAtTheLimitUntilOneIsAnswered) {
    Held held;
    for (std::size_t i = 0; i < kMaxCallsInFlight; ++i)
        held.call("plugin:app|version");
    EXPECT_TRUE(held.replies.empty());
    EXPECT_EQ(held.dispatcher.callsInFlight("main"), kMaxCallsInFlight);
    held.call("plugin:app|version");
    held.call("plugin:app|name");
    const std::string refusal = "error \"this page has 256 calls waiting for their answers, the "
                                "most it may; wait for some to finish\"";
    EXPECT_EQ(held.replies, (std::vector<std::string>{refusal, refusal}));
    // Fetching parked channel bodies is never held back.
    held.replies.clear();
    // The channel fetch gets past the limit: its error is about the missing header, not the count.
    held.call("plugin:__pensly-channel__|fetch");
    EXPECT_EQ(held.replies, (std::vector<std::string>{"error \"missing channel id header\""}));

    held.replies.clear();
    // Answering one held call frees one place, so the next name call goes through. The held answer
    // is logged before name's answer.
    held.waiting.front()->reply(Reply::ofJson("1"));
    held.call("plugin:app|name");
    EXPECT_EQ(held.replies, (std::vector<std::string>{"ok 1", "ok \"Pensly\""}));
    // A call dropped unanswered frees its place too.
    held.waiting.erase(held.waiting.begin(), held.waiting.begin() + 2);
    EXPECT_EQ(held.dispatcher.callsInFlight("main"), kMaxCallsInFlight - 2);
    held.waiting.clear();
    EXPECT_EQ(held.dispatcher.callsInFlight("main"), 0u);
}

// Each body carries half of kMaxCallBytesInFlight in text. The first is held, and the second is
// refused with the bytes message. Only that one reply arrives, because the held call never
// answers.
TEST(PageLimits, TheBodiesOfCallsInFlightAreBounded) {
    Held held;
    const std::string big(kMaxCallBytesInFlight / 2, 'x');
    held.call("plugin:app|version", json{{"text", big}});
    held.call("plugin:app|version", json{{"text", big}});
    ASSERT_EQ(held.replies.size(), 1u);
    EXPECT_TRUE(held.replies[0].starts_with("error \"the calls this page has waiting"))
        << held.replies[0];
    // Raw bodies count by their bytes; one call alone is never refused by
    // the total, and other webviews are not held back.
    held.call("plugin:app|version", std::vector<std::uint8_t>(kMaxCallBytesInFlight), "side");
    EXPECT_EQ(held.replies.size(), 1u);
    EXPECT_EQ(held.dispatcher.callsInFlight("side"), 1u);
}

// A message served through the transport is held. After dispatcher.newDocument, its late reply
// evaluates nothing and frees its place. The same message served again belongs to the new
// document, and its reply becomes runCallback with callback 11 and the reply text.
TEST(NewDocument, RepliesForTheOldDocumentAreNotDeliveredToTheNewOne) {
    Held held;
    json message = {{"cmd", "plugin:app|version"},
                    {"callback", 11},
                    {"error", 12},
                    {"payload", json::object()},
                    {"__penslyKey", std::string(kKey)}};
    held.transports.message.serve("main", "main", "https://pensly.app/notes", message.dump());
    ASSERT_EQ(held.waiting.size(), 1u);
    held.dispatcher.newDocument("main");
    held.waiting[0]->reply(Reply::ofJson("1"));
    EXPECT_TRUE(held.host.scripts().empty());
    EXPECT_EQ(held.dispatcher.callsInFlight("main"), 0u);
    // The new document's calls are answered.
    held.transports.message.serve("main", "main", "https://pensly.app/notes", message.dump());
    held.waiting[1]->reply(Reply::ofJson("2"));
    ASSERT_EQ(held.host.scripts().size(), 1u);
    EXPECT_EQ(held.host.scripts()[0].second, "window.__PENSLY_BRIDGE__.runCallback(11, 2)");
}

} // namespace
} // namespace pensly::bridge
