/*
 * Checks StreamChannel, which delivers messages to a webview as scripts evaluated through
 * FakeHost. A message at or under its inline limit becomes channelInlineScript. A larger one is
 * parked in ChannelDataQueue, and the page gets a script that invokes the channel fetch command
 * with the parked id in a header. The tests then serve that fetch through SchemeTransport or the
 * Dispatcher to read the body back. Destroying the last copy of a channel sends an end record at
 * the next index. The later tests cover id ownership per webview, random queue ids, batching per
 * main-thread turn, and reading channel arguments in an Invocation.
 */
#include "bridge/channel.h"

#include "bridge/dispatcher.h"
#include "bridge/protocol.h"
#include "bridge/transports.h"
#include "fake_host.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

namespace pensly::bridge {
namespace {

using nlohmann::json;
using testing::FakeHost;

// A JSON string of n - 2 'x' plus its two quotes is exactly n characters; n = 10 gives "xxxxxxxx"
// in quotes. n must be at least 2, or the subtraction wraps.
std::string jsonOfSize(std::size_t n) {
    return json(std::string(n - 2, 'x')).dump();
}

// Fetches a parked message the way the page does: the fetch command with
// the channel id header, from an origin that has no grants at all.
std::string fetchOverScheme(SchemeTransport& scheme, std::optional<std::string> dataId) {
    platform::SchemeRequest request;
    request.method = "POST";
    // The percent-encoded path is the channel fetch command, with %3A for ':' and %7C for '|'.
    request.uri = "ipc://localhost/plugin%3A__pensly-channel__%7Cfetch";
    request.headers = {{"Content-Type", "application/json"},
                       {"Pensly-Invoke-Key", "key"},
                       {"Origin", "https://unrelated.example"},
                       {"Pensly-Callback", "1"},
                       {"Pensly-Error", "2"}};
    // Passing nullopt leaves the id header out entirely.
    if (dataId) request.headers.emplace_back("Pensly-Channel-Id", *dataId);
    request.readBody = [] { return std::vector<std::uint8_t>{'n', 'u', 'l', 'l'}; };
    std::string out = "<no reply>";
    // The result is status, content type and body joined by spaces; it stays "<no reply>" unless
    // serve responds before returning.
    scheme.serve("main", "main", request, [&out](platform::SchemeResponse r) {
        std::string type, status;
        for (const auto& [k, v] : r.headers) {
            if (k == "Content-Type") type = v;
            if (k == "Pensly-Response") status = v;
        }
        out = status + " " + type + " " + std::string(r.body.begin(), r.body.end());
    });
    return out;
}

// The data id a fetch script asks for.
std::string dataIdIn(const std::string& script) {
    std::smatch m;
    if (!std::regex_search(script, m, std::regex(R"re("Pensly-Channel-Id": "(\d+)")re")))
        return "<none>";
    return m[1].str();
}

// The fetch as the dispatcher sees it from a page of `webview`, whichever
// transport carried it.
std::string fetchFrom(Dispatcher& dispatcher, const std::string& webview, const std::string& id) {
    BridgeRequest request;
    request.command = std::string(kChannelFetchCommand);
    request.key = "key";
    request.callerUrl = *url::parse("https://pensly.app/notes");
    request.body = nullptr;
    request.headers = {{"Pensly-Channel-Id", id}};
    std::string out = "<no reply>";
    dispatcher.dispatch(
        std::move(request), webview, webview, std::make_shared<Responder>([&out](Reply r) {
            // Raw replies get a "raw " prefix so they cannot be confused with JSON text.
            out = r.kind == Reply::Kind::Raw ? "raw " + std::string(r.bytes.begin(), r.bytes.end())
                                             : r.json;
        }));
    return out;
}

struct Bench {
    FakeHost host;
    // The queue is shared by the channels that park bodies and the dispatcher that serves fetches,
    // so both see the same entries.
    std::shared_ptr<ChannelDataQueue> queue = std::make_shared<ChannelDataQueue>();
    // Members are built in declaration order: the dispatcher needs host and queue above it, and
    // transports needs the dispatcher.
    Dispatcher dispatcher{
        host, CommandGrantTable{}, {*url::parse("https://pensly.app/"), {}}, queue};
    Transports transports{dispatcher, "key"};
};

TEST(Channel, SmallMessagesInlineLargeOnesParked) {
    Bench bench;
    // 9000 characters is over the 8191-character JSON inline limit, so only this message is
    // parked.
    std::string big = jsonOfSize(9000);
    {
        StreamChannel channel(77, "main", bench.host, bench.queue);
        channel.sendJsonText(jsonOfSize(10));
        channel.sendJsonText(big);
        channel.sendJsonText(jsonOfSize(20));
        // The end record is sent only when the channel is destroyed at the close of this block.
        EXPECT_EQ(bench.host.scripts().size(), 3u) << "no end record while the channel lives";
    }
    auto scripts = bench.host.scripts();
    ASSERT_EQ(scripts.size(), 4u);
    EXPECT_EQ(scripts[0].second, channelInlineScript(77, 0, jsonOfSize(10)));
    // Parked ids are random, so the expected script is built from the id found in it.
    std::string id = dataIdIn(scripts[1].second);
    EXPECT_EQ(scripts[1].second,
              channelFetchScript(77, 1, static_cast<std::uint32_t>(std::stoul(id))));
    EXPECT_EQ(scripts[2].second, channelInlineScript(77, 2, jsonOfSize(20)));
    // The end record takes index 3, the next one after the three messages.
    EXPECT_EQ(scripts[3].second,
              "window.__PENSLY_BRIDGE__.runCallback(77, { end: true, index: 3 })");
    for (const auto& [label, script] : scripts)
        EXPECT_EQ(label, "main");
    EXPECT_EQ(
        scripts[1].second,
        "window.__PENSLY_BRIDGE__.invoke(\"plugin:__pensly-channel__|fetch\", null, { headers: { "
        "\"Pensly-Channel-Id\": \"" +
            id +
            "\" } }).then((response) => "
            "window.__PENSLY_BRIDGE__.runCallback(77, { "
            "message: response, index: 1 })).catch((error) => console.error(error))");

    // The first fetch takes the entry out of the queue, so the second finds nothing and the queue
    // ends empty.
    EXPECT_EQ(fetchOverScheme(bench.transports.scheme, id), "ok application/json " + big);
    EXPECT_EQ(fetchOverScheme(bench.transports.scheme, id),
              "error application/json \"data not found\"");
    EXPECT_EQ(bench.queue->size(), 0u);
}

TEST(Channel, InlineLimits) {
    struct Case {
        bool raw;
        std::size_t size;
        bool inlined;
    };
    // JSON inlines below 8192 characters and raw bytes below 1024. An empty raw body still
    // inlines.
    const std::vector<Case> cases = {
        {false, 8191, true}, {false, 8192, false}, {true, 1023, true},
        {true, 1024, false}, {true, 0, true},
    };
    for (const auto& c : cases) {
        Bench bench;
        {
            StreamChannel channel(5, "main", bench.host, bench.queue);
            if (c.raw)
                channel.sendRaw(std::vector<std::uint8_t>(c.size, 7));
            else
                channel.sendJsonText(jsonOfSize(c.size));
        }
        auto first = bench.host.scripts().at(0).second;
        // Only a fetch script names the channel command, so its presence marks a parked message.
        bool fetched = first.find("__pensly-channel__") != std::string::npos;
        EXPECT_EQ(!fetched, c.inlined) << (c.raw ? "raw " : "json ") << c.size;
        EXPECT_EQ(bench.queue->size(), c.inlined ? 0u : 1u);
        if (c.raw && c.inlined) {
            EXPECT_NE(first.find("new Uint8Array(["), std::string::npos);
        }
    }
}

TEST(Channel, ParkedBytesComeBackRaw) {
    Bench bench;
    // 1024 bytes is just past the raw limit, so the body is parked. The values count 0 to 255 and
    // repeat, and must come back unchanged as octet-stream.
    std::vector<std::uint8_t> bytes(1024);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    StreamChannel(1, "main", bench.host, bench.queue).sendRaw(bytes);
    EXPECT_EQ(fetchOverScheme(bench.transports.scheme, dataIdIn(bench.host.scripts().at(0).second)),
              "ok application/octet-stream " + std::string(bytes.begin(), bytes.end()));
}

TEST(Channel, FetchNeedsANumericId) {
    Bench bench;
    // A missing header, a non-number, a negative number and 4294967296 (UINT32_MAX + 1) all fail
    // as a missing header.
    for (std::optional<std::string> id :
         {std::optional<std::string>{}, std::optional<std::string>{"x"},
          std::optional<std::string>{"-1"}, std::optional<std::string>{"4294967296"}})
        EXPECT_EQ(fetchOverScheme(bench.transports.scheme, id),
                  "error application/json \"missing channel id header\"");
    // A well-formed id that names no entry gets the distinct not-found error.
    EXPECT_EQ(fetchOverScheme(bench.transports.scheme, "12"),
              "error application/json \"data not found\"");
}

TEST(Channel, CopiesShareOneCounterAndOneEnd) {
    Bench bench;
    auto channel = std::make_optional<StreamChannel>(3, "view", bench.host, bench.queue);
    StreamChannel copy = *channel;
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([c = *channel] {
            for (int i = 0; i < 25; ++i)
                c.send(json(i));
        });
    for (auto& s : senders)
        s.join();
    channel.reset();
    // Senders on other threads may share one evaluation, so messages are
    // counted by their indices, not by scripts.
    auto indicesIn = [&bench] {
        std::vector<std::string> found;
        static const std::regex index(R"(index: (\d+))");
        for (const auto& [webview, script] : bench.host.scripts())
            for (std::sregex_iterator it(script.begin(), script.end(), index), end; it != end; ++it)
                found.push_back((*it)[1].str());
        return found;
    };
    // 4 threads times 25 messages make 100, and the live copy keeps the end record back.
    EXPECT_EQ(indicesIn().size(), 100u) << "the copy still holds the channel open";
    copy.send(nullptr);
    { StreamChannel last = std::move(copy); }
    auto indices = indicesIn();
    ASSERT_EQ(indices.size(), 102u);
    // All but the last index are distinct, so the messages use 0 to 100 and the end gets 101.
    EXPECT_EQ(std::set<std::string>(indices.begin(), indices.end() - 1).size(), 101u)
        << "every message has its own index";
    auto scripts = bench.host.scripts();
    EXPECT_EQ(scripts.back().second,
              "window.__PENSLY_BRIDGE__.runCallback(3, { end: true, index: 101 })");
    EXPECT_EQ(scripts.back().first, "view");
}

TEST(Channel, QueueIdsAreRandomAndEntriesLeaveOnce) {
    ChannelDataQueue queue;
    auto a = queue.put("main", std::string("1"));
    auto b = queue.put("main", std::vector<std::uint8_t>{1});
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    // A take removes the entry, so a second take of the same id finds nothing.
    EXPECT_TRUE(queue.take("main", *b).has_value());
    EXPECT_FALSE(queue.take("main", *b).has_value());
    EXPECT_EQ(std::get<std::string>(*queue.take("main", *a)), "1");

    // Not a counter: ids are drawn from the entropy source.
    std::set<std::uint32_t> ids;
    for (int i = 0; i < 64; ++i)
        ids.insert(*queue.put("main", std::string("x")));
    EXPECT_EQ(ids.size(), 64u);
    // A spread wider than 64 across 64 ids rules out a run of consecutive values.
    EXPECT_GT(*ids.rbegin() - *ids.begin(), 64u);
}

// A parked body can only be fetched by a page of the webview it was sent to,
// and only under its own id.
TEST(Channel, ParkedBodiesBelongToTheirWebview) {
    Bench bench;
    StreamChannel(4, "main", bench.host, bench.queue).sendJsonText(jsonOfSize(9000));
    std::string id = dataIdIn(bench.host.scripts().at(0).second);
    // One past the real id, wrapped to uint32 as the queue's ids are.
    auto forged = std::to_string(static_cast<std::uint32_t>(std::stoul(id) + 1));
    EXPECT_EQ(fetchFrom(bench.dispatcher, "side", id), "\"data not found\"") << "other webview";
    EXPECT_EQ(fetchFrom(bench.dispatcher, "main", forged), "\"data not found\"") << "forged id";
    EXPECT_EQ(fetchFrom(bench.dispatcher, "main", id), jsonOfSize(9000));
}

// What is queued for one webview before the main loop comes round leaves in
// one evaluation, in order; small parked bodies share one fetch, large ones
// keep their own.
TEST(Channel, OneEvaluationPerWebviewAndTurn) {
    Bench bench;
    // Deferring the main thread lets scripts pile up until runMainThread, so batching can be
    // observed.
    bench.host.deferMainThread(true);
    std::vector<std::uint8_t> big(2 * 1024 * 1024, 9);
    {
        StreamChannel a(1, "main", bench.host, bench.queue);
        StreamChannel b(2, "view", bench.host, bench.queue);
        a.send(json("first"));
        a.sendRaw(std::vector<std::uint8_t>(1024, 'r'));
        b.send(json(1));
        a.sendJsonText(jsonOfSize(9000));
        a.sendRaw(big);
        a.send(json("last"));
    }
    EXPECT_TRUE(bench.host.scripts().empty());
    bench.host.runMainThread();
    auto scripts = bench.host.scripts();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0].first, "main");
    EXPECT_EQ(scripts[1].first, "view");
    // Each piece is wrapped in its own try/catch, so a failing piece does not stop those after it.
    EXPECT_EQ(scripts[1].second, "try { " + channelInlineScript(2, 0, "1") + "; } catch (e) {}\n" +
                                     "try { " + channelEndScript(2, 1) + "; } catch (e) {}\n");

    const std::string& main = scripts[0].second;
    std::vector<std::string> pieces;
    // Each piece starts with "try { " (6 characters) and ends with "; } catch (e) {}\n" (17
    // characters); the loop strips both.
    for (std::size_t at = 0; at < main.size();) {
        auto end = main.find("; } catch (e) {}\n", at);
        ASSERT_NE(end, std::string::npos);
        pieces.push_back(main.substr(at + 6, end - at - 6));
        at = end + 17;
    }
    ASSERT_EQ(pieces.size(), 5u) << main;
    EXPECT_EQ(pieces[0], channelInlineScript(1, 0, "\"first\""));
    std::string shared = dataIdIn(pieces[1]);
    // The 1024-byte raw body and the 9000-character JSON share one parked entry and one fetch. The
    // 2 MiB body gets its own at the next piece.
    EXPECT_EQ(pieces[1], channelBatchFetchScript({{1, 1, true, 1024}, {1, 2, false, 9000}},
                                                 static_cast<std::uint32_t>(std::stoul(shared))));
    std::string alone = dataIdIn(pieces[2]);
    EXPECT_EQ(pieces[2], channelFetchScript(1, 3, static_cast<std::uint32_t>(std::stoul(alone))));
    EXPECT_EQ(pieces[3], channelInlineScript(1, 4, "\"last\""));
    EXPECT_EQ(pieces[4], channelEndScript(1, 5));

    // The shared fetch returns both bodies back to back as one raw reply.
    EXPECT_EQ(fetchFrom(bench.dispatcher, "main", shared),
              "raw " + std::string(1024, 'r') + jsonOfSize(9000));
    EXPECT_EQ(fetchFrom(bench.dispatcher, "main", alone),
              "raw " + std::string(big.begin(), big.end()));
    EXPECT_EQ(bench.queue->size(), 0u);
}

TEST(Channel, InvocationReadsChannelArguments) {
    Bench bench;
    std::vector<std::string> replies;
    auto responder =
        std::make_shared<Responder>([&replies](Reply r) { replies.push_back(r.json); });
    BridgeRequest request;
    request.body = json{{"onEvent", "__CHANNEL__:9"}, {"bad", "__CHANNEL__:x"}};
    // Channel scripts go to the second webview label, "view", as the first script's label shows.
    Invocation call{std::move(request), "download",  "main",     "view",
                    responder,          &bench.host, bench.queue};
    {
        // The channel lives only inside this block, so its end record is the second script.
        auto channel = call.channel("onEvent");
        ASSERT_TRUE(channel);
        EXPECT_EQ(channel->id(), 9u);
        channel->send(json{{"event", "Started"}});
    }
    auto scripts = bench.host.scripts();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0].first, "view");
    EXPECT_EQ(scripts[0].second, channelInlineScript(9, 0, R"({"event":"Started"})"));
    // A channel reference whose id is not a number fails with the expected-form message.
    EXPECT_EQ(call.channel("bad").error().message,
              "invalid args `bad` for command `download`: invalid value: string \"__CHANNEL__:x\", "
              "expected a "
              "channel reference of the form __CHANNEL__:<id>");
    EXPECT_EQ(*call.optChannel("absent"), std::nullopt);
    EXPECT_EQ(call.channel("absent").error().message,
              "invalid args `absent` for command `download`: command download missing required key "
              "absent");
}

} // namespace
} // namespace pensly::bridge
