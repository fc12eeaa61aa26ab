// The URL parser against the web-platform-tests data (every failing case is
// reported, not just the first), plus the cases the shell itself relies on:
// origins of the notes service, port elision, bridge command paths and the
// state overrides the URL pattern code drives.
#include "base/url.h"
#include "tools/conformance/url_conformance.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using pensly::url::State;
using pensly::url::Url;

std::string quote(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Loads one data file, or skips the test when the data folder is absent.
std::optional<json> loadWpt(const std::string& name) {
    const std::filesystem::path dir = PENSLY_WPT_DIR;
    if (!std::filesystem::is_directory(dir)) return std::nullopt;
    std::ifstream file(dir / name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return json::parse(text.str(), nullptr, false);
}

TEST(UrlWpt, ParserTable) {
    auto data = loadWpt("urltestdata.json");
    ASSERT_TRUE(data) << "no conformance data at " << PENSLY_WPT_DIR;
    ASSERT_TRUE(data->is_array()) << "urltestdata.json did not load";
    for (const auto& t : *data) {
        if (!t.is_object()) continue;
        for (const auto& problem : pensly::conformance::checkUrlCase(t))
            ADD_FAILURE() << quote(t["input"]) << " base " << quote(t.value("base", json())) << ": "
                          << problem;
    }
}

// Each IDNA case is the host of "https://<input>/x", and the value given to
// the host and hostname setters of "https://x/x" (which keep "x" on failure).
TEST(UrlWpt, IdnaTable) {
    auto data = loadWpt("toascii.json");
    ASSERT_TRUE(data) << "no conformance data at " << PENSLY_WPT_DIR;
    ASSERT_TRUE(data->is_array()) << "toascii.json did not load";
    for (const auto& t : *data) {
        if (!t.is_object()) continue;
        for (const auto& problem : pensly::conformance::checkToAsciiCase(t))
            ADD_FAILURE() << quote(t["input"]) << ": " << problem;
    }
}

struct ParseCase {
    const char* input;
    const char* base; // nullptr: none
    const char* href;
    const char* origin;
    std::optional<std::uint16_t> port;
};

TEST(Url, ProductAddresses) {
    const ParseCase cases[] = {
        {"https://pensly.app/notes", nullptr, "https://pensly.app/notes", "https://pensly.app",
         std::nullopt},
        // Default ports vanish, so "https://x:443/" and "https://x/" are one origin.
        {"https://x:443/", nullptr, "https://x/", "https://x", std::nullopt},
        {"wss://x:443/", nullptr, "wss://x/", "wss://x", std::nullopt},
        {"http://x:443/", nullptr, "http://x:443/", "http://x:443", 443},
        {"http://127.0.0.1:3001/notes", nullptr, "http://127.0.0.1:3001/notes",
         "http://127.0.0.1:3001", 3001},
        {"HTTPS://Pensly.APP:0443/notes?q#f", nullptr, "https://pensly.app/notes?q#f",
         "https://pensly.app", std::nullopt},
        // Application paths resolve against the base URL.
        {"index.html", "https://pensly.app/", "https://pensly.app/index.html", "https://pensly.app",
         std::nullopt},
        {"/downloads/latest.json", "https://pensly.app/notes",
         "https://pensly.app/downloads/latest.json", "https://pensly.app", std::nullopt},
        // The bridge's own scheme is not special: its origin is opaque.
        {"ipc://localhost/plugin%3Aevent%7Clisten", nullptr,
         "ipc://localhost/plugin%3Aevent%7Clisten", "null", std::nullopt},
        {"blob:https://pensly.app/0b1c", nullptr, "blob:https://pensly.app/0b1c",
         "https://pensly.app", std::nullopt},
        // Ill-formed UTF-8 becomes U+FFFD before it is percent-encoded.
        {"https://x/a\xff"
         "b",
         nullptr, "https://x/a%EF%BF%BDb", "https://x", std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<Url> base;
        if (c.base) base = pensly::url::parse(c.base).value();
        auto r = pensly::url::parse(c.input, base ? &*base : nullptr);
        ASSERT_TRUE(r) << c.input << ": " << r.error().message;
        EXPECT_EQ(r->href(), c.href) << c.input;
        EXPECT_EQ(r->origin(), c.origin) << c.input;
        EXPECT_EQ(r->port, c.port) << c.input;
    }
}

TEST(Url, BridgeCommandNameRoundTrip) {
    const std::string name = "plugin:event|listen";
    const std::string encoded = pensly::url::percentEncode(name, pensly::url::EncodeSet::Component);
    EXPECT_EQ(encoded, "plugin%3Aevent%7Clisten");
    auto r = pensly::url::parse("ipc://localhost/" + encoded);
    ASSERT_TRUE(r);
    // The path keeps the escapes; only the reader decodes them.
    EXPECT_EQ(r->pathname(), "/plugin%3Aevent%7Clisten");
    EXPECT_EQ(pensly::url::percentDecode(r->pathname().substr(1)), name);
    // Stray or short escapes stay as written.
    EXPECT_EQ(pensly::url::percentDecode("a%zz%4"), "a%zz%4");
}

TEST(Url, ErrorMessages) {
    const std::pair<const char*, const char*> cases[] = {
        {"/notes", "relative URL without a base"},
        {"notes", "relative URL without a base"},
        {"https://exa mple.com/", "invalid domain character"},
        {"https://x:65536/", "invalid port number"},
        {"https://x:8o/", "invalid port number"},
        {"http://1.2.3.256/", "invalid IPv4 address"},
        {"http://0x100000000/", "invalid IPv4 address"},
        {"http://[::1/", "invalid IPv6 address"},
        {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
        {"https:///", "empty host"},
        {"https://\xc2\xad/", "invalid international domain name"},
        {"https://\xe2\x80\x8d.example/", "invalid international domain name"},
    };
    for (const auto& [input, message] : cases) {
        auto r = pensly::url::parse(input);
        ASSERT_FALSE(r) << input << " parsed as " << r->href();
        EXPECT_EQ(r.error().message, message) << input;
    }
}

struct OverrideCase {
    const char* url;
    const char* input;
    State state;
    bool succeeds;
    const char* href; // the record afterwards
};

TEST(Url, StateOverrides) {
    const OverrideCase cases[] = {
        {"https://x/p", "Pensly.APP", State::Hostname, true, "https://pensly.app/p"},
        {"https://x/p", "a:1", State::Hostname, false, "https://x/p"},
        {"https://x/p", "", State::Hostname, false, "https://x/p"},
        {"https://x/p", "[::1]", State::Hostname, true, "https://[::1]/p"},
        {"https://x/p", "a b", State::Hostname, false, "https://x/p"},
        {"https://x/p", "h:8080", State::Host, true, "https://h:8080/p"},
        // The host is set before the port is rejected, as the setter expects.
        {"https://x/p", "h:99999", State::Host, false, "https://h/p"},
        {"https://x/p", "8080", State::Port, true, "https://x:8080/p"},
        {"https://x:8080/p", "443", State::Port, true, "https://x/p"},
        {"https://x/p", "8080abc", State::Port, true, "https://x:8080/p"},
        {"https://x/p", "abc", State::Port, false, "https://x/p"},
        {"https://x/p", "65536", State::Port, false, "https://x/p"},
        {"https://x:80/p", "http:", State::SchemeStart, true, "http://x/p"},
        {"https://x/p", "wss:", State::SchemeStart, true, "wss://x/p"},
        // Special and non-special schemes never swap; file takes no port.
        {"https://x/p", "ipc:", State::SchemeStart, true, "https://x/p"},
        {"ipc://x/p", "https:", State::SchemeStart, true, "ipc://x/p"},
        {"https://x:8080/p", "file:", State::SchemeStart, true, "https://x:8080/p"},
        {"https://x/p", "1x:", State::SchemeStart, false, "https://x/p"},
        {"https://x/p", "a/b c", State::PathStart, true, "https://x/a/b%20c"},
        {"https://x/p", "a b#c", State::Query, true, "https://x/p?a%20b%23c"},
    };
    for (const auto& c : cases) {
        auto url = pensly::url::parse(c.url).value();
        if (c.state == State::PathStart) url.path.clear();
        if (c.state == State::Query) url.query = "";
        auto r = pensly::url::parseWithOverride(c.input, url, c.state);
        EXPECT_EQ(r.has_value(), c.succeeds) << c.url << " <- " << c.input;
        EXPECT_EQ(url.href(), c.href) << c.url << " <- " << c.input;
    }
}

TEST(Url, DomainToAscii) {
    EXPECT_EQ(pensly::url::domainToAscii("Pensly.App").value(), "pensly.app");
    EXPECT_EQ(pensly::url::domainToAscii("B\xc3\xbc"
                                         "cher.de")
                  .value(),
              "xn--bcher-kva.de");
    EXPECT_FALSE(pensly::url::domainToAscii(""));
    // Strict mode adds the STD3 and DNS length rules.
    EXPECT_TRUE(pensly::url::domainToAscii("a_b.\xc3\xa9", false));
    EXPECT_FALSE(pensly::url::domainToAscii("a_b.\xc3\xa9", true));
}

} // namespace
