// The updater's HTTP client against local servers: what it sends, what it
// leaves alone (no decompression), and the error texts naming the URL.
#include "update/http_client.h"

#include "testing/update_fixtures.h"

#include <gtest/gtest.h>

namespace pensly::update {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

HttpClient client(HttpClientOptions options = {}) {
    auto c = HttpClient::create(std::move(options));
    EXPECT_TRUE(c.has_value());
    return *c;
}

TEST(HttpClient, SendsTheHeadersAndUserAgentAndKeepsTheBodyAsReceived) {
    TestServer server;
    // Declared gzip but not decoded: the client must hand over the bytes as sent.
    server.route("/feed", [](const HttpRequest&, Connection& c) {
        c.send(response(200, "raw\x1f\x8b bytes", "application/octet-stream",
                        "Content-Encoding: gzip\r\nX-Extra: yes\r\n"));
    });
    auto got = client().get(server.url("/feed?x=1"),
                            {{"accept", "application/json"}, {"x-empty", ""}, {"x-two", "a"}});
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->status, 200u);
    EXPECT_EQ(got->body, "raw\x1f\x8b bytes");
    EXPECT_EQ(got->header("x-extra"), "yes");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/feed?x=1");
    EXPECT_EQ(r.values("user-agent"), std::vector<std::string>{"pensly-updater/0.1.0"});
    EXPECT_EQ(r.values("accept"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(r.values("x-empty"), std::vector<std::string>{""});
    EXPECT_TRUE(r.values("accept-encoding").empty());
}

TEST(HttpClient, FollowsRedirectsUpToTen) {
    TestServer server;
    for (int i = 0; i < 11; ++i) {
        std::string next = i == 10 ? "/end" : "/r" + std::to_string(i + 1);
        server.route("/r" + std::to_string(i), [next](const HttpRequest&, Connection& c) {
            c.send(response(302, "", "", "Location: " + next + "\r\n"));
        });
    }
    server.serve("/end", 200, "done");
    // /r1 .. /r10 then /end: ten redirects are followed.
    auto ten = client().get(server.url("/r1"), {});
    ASSERT_TRUE(ten) << ten.error().message;
    EXPECT_EQ(ten->body, "done");
    // /r0 needs eleven.
    auto eleven = client().get(server.url("/r0"), {});
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error().message,
              "error following redirect for url (" + server.url("/r0") + ")");
}

TEST(HttpClient, StreamStopsWhenTheResponseIsRefused) {
    TestServer server;
    server.serve("/missing", 404, std::string(100000, 'x'));
    std::size_t chunks = 0;
    HttpClient::StreamHandlers handlers;
    handlers.onResponse = [](unsigned status, const std::vector<HttpHeader>&) {
        return status == 200;
    };
    handlers.onChunk = [&](std::span<const std::uint8_t>) {
        ++chunks;
        return true;
    };
    auto status = client().stream(server.url("/missing"), {}, handlers);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(*status, 404u);
    EXPECT_EQ(chunks, 0u);
}

TEST(HttpClient, ErrorTextsNameTheUrl) {
    TestServer server;
    server.route("/loop", [](const HttpRequest&, Connection& c) {
        c.send(response(302, "", "", "Location: /loop\r\n"));
    });
    server.route("/to-file", [](const HttpRequest&, Connection& c) {
        c.send(response(302, "", "", "Location: file:///etc/passwd\r\n"));
    });
    // Never answers until the client gives up.
    server.route("/silent", [](const HttpRequest&, Connection& c) { c.waitForPeerClose(); });
    // Starts the body, then stalls.
    server.route("/stall", [](const HttpRequest&, Connection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 'a'));
        c.waitForPeerClose();
    });
    // Promises more than it sends.
    server.route("/short", [](const HttpRequest&, Connection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 'a'));
    });
    std::string unreachable = "http://127.0.0.1:" + std::to_string(closedPort()) + "/feed";

    struct Case {
        const char* name;
        std::string url;
        std::optional<std::chrono::milliseconds> timeout;
        std::string kind;
    } cases[] = {
        {"unreachable", unreachable, {}, "error sending request"},
        {"redirect loop", server.url("/loop"), {}, "error following redirect"},
        {"redirect to another scheme", server.url("/to-file"), {}, "error following redirect"},
        {"timeout before the response", server.url("/silent"), 300ms, "error sending request"},
        // Long enough for the head to arrive on a busy machine: the phase is the point.
        {"timeout in the body", server.url("/stall"), 5s, "request or response body error"},
        {"body cut short", server.url("/short"), {}, "request or response body error"},
    };
    for (const auto& c : cases) {
        HttpClientOptions options;
        options.timeout = c.timeout;
        auto got = client(options).get(c.url, {});
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().message, c.kind + " for url (" + c.url + ")") << c.name;
    }
}

// Once a request is on https, a redirect may not take it to http: for the
// feed that would undo the https-only rule, for an archive it would hand the
// transfer to anyone on the path. Other redirects still work.
TEST(HttpClient, NeverFollowsARedirectFromHttpsToHttp) {
    TempDir dir;
    auto ca = makeTestCa(dir.path());
    writeFile(dir / "www/feed.json", "{\"ok\":true}");
    TlsFileServer tls(dir / "www", ca);
    TestServer plain;
    plain.serve("/feed.json", 200, "plain");
    plain.route("/to-https", [&tls](const HttpRequest&, Connection& c) {
        c.send(response(302, "", "", "Location: " + tls.url("/feed.json") + "\r\n"));
    });
    HttpClientOptions options;
    options.caFile = ca.caPem.string();

    std::string downgrade = tls.url("/redirect-to/" + plain.url("/feed.json"));
    auto refused = client(options).get(downgrade, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "error following redirect for url (" + downgrade +
                                           "): refused a redirect from https to http (" +
                                           plain.url("/feed.json") + ")");
    EXPECT_TRUE(plain.requests().empty());

    auto sameScheme = client(options).get(tls.url("/redirect-to/" + tls.url("/feed.json")), {});
    ASSERT_TRUE(sameScheme) << sameScheme.error().message;
    EXPECT_EQ(sameScheme->body, "{\"ok\":true}");

    auto upgrade = client(options).get(plain.url("/to-https"), {});
    ASSERT_TRUE(upgrade) << upgrade.error().message;
    EXPECT_EQ(upgrade->body, "{\"ok\":true}");
}

// A request that receives nothing for the stall timeout ends with an error
// naming the URL, before or during the body, also when the caller gave a
// (longer) timeout of its own: that one bounds the whole request, the stall
// timeout a dead connection. A pause shorter than the stall timeout is fine.
TEST(HttpClient, StalledTransfersEnd) {
    TestServer server;
    server.route("/silent", [](const HttpRequest&, Connection& c) { c.waitForPeerClose(); });
    server.route("/stall", [](const HttpRequest&, Connection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 'a'));
        c.waitForPeerClose();
    });
    // Pauses three seconds in the body, then finishes.
    server.route("/pause", [](const HttpRequest&, Connection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n" + std::string(100, 'a'));
        std::this_thread::sleep_for(3s);
        c.send(std::string(100, 'b'));
    });

    HttpClientOptions stall;
    stall.stallTimeout = 1s;
    const struct {
        const char* name;
        std::string path;
        std::string kind;
    } cases[] = {
        {"no response", "/silent", "error sending request"},
        {"body stops", "/stall", "request or response body error"},
    };
    HttpClientOptions stallAndTimeout = stall;
    stallAndTimeout.timeout = 600s;
    for (const auto& options : {stall, stallAndTimeout}) {
        for (const auto& c : cases) {
            auto start = std::chrono::steady_clock::now();
            auto got = client(options).get(server.url(c.path), {});
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().message,
                      c.kind + " for url (" + server.url(c.path) + "): no data received for 1 s")
                << c.name;
            EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << c.name;
        }
    }

    HttpClientOptions pageTimeout;
    pageTimeout.stallTimeout = 10s;
    pageTimeout.timeout = 20s;
    auto slow = client(pageTimeout).get(server.url("/pause"), {});
    ASSERT_TRUE(slow) << slow.error().message;
    EXPECT_EQ(slow->body, std::string(100, 'a') + std::string(100, 'b'));

    EXPECT_EQ(HttpClientOptions{}.stallTimeout, 30s);
}

TEST(HttpClient, ProxyCarriesEveryRequest) {
    TestServer proxy;
    proxy.serve("http://updates.invalid/feed", 200, "via proxy");
    HttpClientOptions options;
    options.proxy = proxy.url("/");
    auto got = client(options).get("http://updates.invalid/feed", {});
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->body, "via proxy");

    for (const char* bad : {"ftp://proxy.example", "not a url", "http://"}) {
        HttpClientOptions o;
        o.proxy = bad;
        auto c = HttpClient::create(o);
        ASSERT_FALSE(c) << bad;
        EXPECT_EQ(c.error().message, "builder error");
    }
}

TEST(HttpClient, HttpsTrustsOnlyWhatItIsGiven) {
    TempDir dir;
    auto ca = makeTestCa(dir.path());
    writeFile(dir / "www/feed.json", "{\"ok\":true}");
    TlsFileServer server(dir / "www", ca);
    std::string url = server.url("/feed.json");

    // The system store does not know the test CA.
    auto untrusted = client().get(url, {});
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().message, "error sending request for url (" + url + ")");

    HttpClientOptions options;
    options.caFile = ca.caPem.string();
    auto trusted = client(options).get(url, {});
    ASSERT_TRUE(trusted) << trusted.error().message;
    EXPECT_EQ(trusted->status, 200u);
    EXPECT_EQ(trusted->body, "{\"ok\":true}");
}

} // namespace
} // namespace pensly::update
