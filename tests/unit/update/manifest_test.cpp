/*
 * Runs the update manifest reader and its helpers against tables of cases. Each manifest text goes
 * through readManifest and then resolveRelease for a fixed Linux platform. The first failure's
 * message is compared with the expected text; otherwise the version, archive URL and signature are
 * checked. Separate tests cover the version rule that decides whether a release is offered, the
 * platform keys tried, endpoint URL templating with percent-encoded versions, the JSON offer sent
 * onward, and HTTP helpers for headers, Content-Length, progress events and status texts. The
 * tests share only the kLinux facts and the ver helper.
 */
#include "update/manifest.h"

#include "update/download.h"
#include "update/endpoint.h"
#include "update/http_headers.h"
#include "update/http_status.h"

#include <gtest/gtest.h>

#include <string>

namespace pensly::update {
namespace {

// Platform facts shared by most cases; with no target they yield the keys "linux-x86_64-app" then
// "linux-x86_64", which the error texts below quote.
const PlatformFacts kLinux{"linux", "x86_64", "app"};

// Dereferences the parse result without checking it, so callers must pass complete versions such
// as "0.1.0" or "1.0.0-rc.1+7".
Version ver(std::string_view text) {
    return *Version::parse(text);
}

// One manifest text, and what reading and resolving it gives.
struct ManifestCase {
    // Printed after each failed expectation so the failing row can be found in the table.
    const char* name;
    std::string body;
    // When set, this replaces both derived platform keys; an empty optional lets resolveRelease
    // build them from kLinux.
    std::optional<std::string> target;
    // Expected: an error text from reading or resolving, else version and URL.
    const char* error = nullptr;
    // Expected version text after any leading lower-case 'v' characters are removed; read only
    // when error is null, like archiveUrl.
    const char* version = nullptr;
    const char* archiveUrl = nullptr;
};

// A manifest with a "platforms" object resolves through the first platform key present in it. One
// without that member, or with it null, takes the top-level "url" and "signature" and ignores any
// target.
TEST(Manifest, ReadAndResolve) {
    // Every accepted manifest carries this same signature member, so the loop can check one
    // signature value for all successful rows.
    const std::string sig = R"("signature":"c2ln")";
    // Each error row matches whichever message comes first. The top-level url is type-checked even
    // when a platform entry is chosen. Duplicate names are reported from any nested object,
    // including unknown members, while the same name in different objects is allowed.
    const std::vector<ManifestCase> cases = {
        {"static, both keys: the bundle-typed key wins",
         R"({"version":"0.2.0","platforms":{"linux-x86_64-app":{"url":"https://h/app.tgz",)" + sig +
             R"(},"linux-x86_64":{"url":"https://h/plain.tgz",)" + sig + "}}}",
         {},
         nullptr,
         "0.2.0",
         "https://h/app.tgz"},
        {"static, os-arch key only",
         R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/plain.tgz",)" + sig +
             "}}}",
         {},
         nullptr,
         "0.2.0",
         "https://h/plain.tgz"},
        {"static, other platform only (older version too)",
         R"({"version":"0.0.1","platforms":{"darwin-aarch64":{"url":"https://h/x",)" + sig + "}}}",
         {},
         "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in "
         "the response `platforms` object"},
        {"static, empty platforms",
         R"({"version":"0.2.0","platforms":{}})",
         {},
         "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in "
         "the response `platforms` object"},
        {"target override found",
         R"({"version":"0.2.0","platforms":{"custom":{"url":"https://h/c",)" + sig +
             R"(},"linux-x86_64":{"url":"https://h/l",)" + sig + "}}}",
         "custom", nullptr, "0.2.0", "https://h/c"},
        {"target override is the only key tried",
         R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/l",)" + sig + "}}}",
         "custom", "the platform `custom` was not found in the response `platforms` object"},
        {"dynamic",
         R"({"version":"0.2.0","url":"https://h/d.tgz",)" + sig + "}",
         {},
         nullptr,
         "0.2.0",
         "https://h/d.tgz"},
        {"dynamic ignores the target", R"({"version":"0.2.0","url":"https://h/d.tgz",)" + sig + "}",
         "anything", nullptr, "0.2.0", "https://h/d.tgz"},
        {"dynamic with null platforms",
         R"({"version":"0.2.0","platforms":null,"url":"https://h/d.tgz",)" + sig + "}",
         {},
         nullptr,
         "0.2.0",
         "https://h/d.tgz"},
        {"dynamic without url or signature",
         R"({"version":"0.2.0"})",
         {},
         "the `url` field was not set on the updater response"},
        {"dynamic with null url",
         R"({"version":"0.2.0","url":null,)" + sig + "}",
         {},
         "the `url` field was not set on the updater response"},
        {"dynamic without signature",
         R"({"version":"0.2.0","url":"https://h/d"})",
         {},
         "the `signature` field was not set on the updater response"},
        {"every leading v stripped",
         R"({"version":"vv0.2.0","url":"https://h/d",)" + sig + "}",
         {},
         nullptr,
         "0.2.0",
         "https://h/d"},
        {"upper-case V is not stripped",
         R"({"version":"V0.2.0","url":"https://h/d",)" + sig + "}",
         {},
         "unexpected character 'V' while parsing major version number"},
        {"bad version text",
         R"({"version":"0.2","url":"https://h/d",)" + sig + "}",
         {},
         "unexpected end of input after minor version number"},
        {"name instead of version",
         R"({"name":"v1.0.0+7","url":"https://h/d",)" + sig + "}",
         {},
         nullptr,
         "1.0.0+7",
         "https://h/d"},
        {"name and version",
         R"({"name":"1.0.0","version":"1.0.0","url":"https://h/d",)" + sig + "}",
         {},
         "duplicate field `version`"},
        {"missing version", R"({"url":"https://h/d",)" + sig + "}", {}, "missing field `version`"},
        {"duplicate notes",
         R"({"version":"1.0.0","notes":"a","notes":"b","url":"https://h/d",)" + sig + "}",
         {},
         "duplicate field `notes`"},
        {"duplicate inside a platform entry",
         R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/a","url":"https://h/b",)" +
             sig + "}}}",
         {},
         "duplicate field `url`"},
        {"duplicate inside an unknown member",
         R"({"version":"1.0.0","extra":[{"k":1,"k":2}],"url":"https://h/d",)" + sig + "}",
         {},
         "duplicate field `k`"},
        {"same name in different objects is fine",
         R"({"version":"1.0.0","extra":{"version":1},"url":"https://h/d",)" + sig + "}",
         {},
         nullptr,
         "1.0.0",
         "https://h/d"},
        {"unknown members ignored",
         R"({"version":"1.0.0","whatever":[1,{"a":null}],"url":"https://h/d",)" + sig + "}",
         {},
         nullptr,
         "1.0.0",
         "https://h/d"},
        {"pub_date not RFC 3339",
         R"({"version":"1.0.0","pub_date":"2024-05-01","url":"https://h/d",)" + sig + "}",
         {},
         "invalid value for `pub_date`: premature end of input"},
        {"pub_date null",
         R"({"version":"1.0.0","pub_date":null,"url":"https://h/d",)" + sig + "}",
         {},
         nullptr,
         "1.0.0",
         "https://h/d"},
        {"relative url",
         R"({"version":"1.0.0","url":"/d.tgz",)" + sig + "}",
         {},
         "relative URL without a base"},
        {"relative url in a platform entry",
         R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"d.tgz",)" + sig + "}}}",
         {},
         "relative URL without a base"},
        {"unused top-level url still checked",
         R"({"version":"1.0.0","url":5,"platforms":{"linux-x86_64":{"url":"https://h/a",)" + sig +
             "}}}",
         {},
         "invalid type: integer `5`, expected a URL string"},
        {"entry without signature",
         R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/a"}}})",
         {},
         "missing field `signature`"},
        {"entry without url",
         R"({"version":"1.0.0","platforms":{"linux-x86_64":{)" + sig + "}}}",
         {},
         "missing field `url`"},
        {"entry not an object",
         R"({"version":"1.0.0","platforms":{"linux-x86_64":"https://h"}})",
         {},
         "invalid type: string \"https://h\", expected a platform entry object"},
        {"platforms not an object",
         R"({"version":"1.0.0","platforms":[]})",
         {},
         "invalid type: sequence, expected a map of platform entries"},
        {"version a number",
         R"({"version":3,"url":"https://h/d",)" + sig + "}",
         {},
         "invalid type: integer `3`, expected a string"},
        {"version a float",
         R"({"version":1.5,"url":"https://h/d",)" + sig + "}",
         {},
         "invalid type: floating point `1.5`, expected a string"},
        {"version null",
         R"({"version":null,"url":"https://h/d",)" + sig + "}",
         {},
         "invalid type: null, expected a string"},
        {"notes a boolean",
         R"({"version":"1.0.0","notes":true,"url":"https://h/d",)" + sig + "}",
         {},
         "invalid type: boolean `true`, expected a string or null"},
        {"signature a number",
         R"({"version":"1.0.0","url":"https://h/d","signature":-2})",
         {},
         "invalid type: integer `-2`, expected a string"},
        {"not an object",
         "[1,2]",
         {},
         "invalid type: sequence, expected an update manifest object"},
        {"a string",
         R"("1.0.0")",
         {},
         "invalid type: string \"1.0.0\", expected an update manifest object"},
    };
    for (const auto& c : cases) {
        auto m = readManifest(c.body);
        // Starts as a failure so that archive holds an error when reading fails; it is not
        // examined then, because the read error is reported first.
        Result<ReleaseArchive> archive = fail("not read");
        // Resolving runs only on a manifest that was read, so a reading error is never replaced by
        // a resolving one.
        if (m) archive = resolveRelease(*m, kLinux, c.target);
        if (c.error) {
            // An unexpected success becomes the text "(no error)", which mismatches the expected
            // error instead of calling error() on a value.
            std::string got =
                !m ? m.error().message : (!archive ? archive.error().message : "(no error)");
            EXPECT_EQ(got, c.error) << c.name;
            continue;
        }
        // ASSERT leaves the whole test at the first unexpected failure, so later rows go unchecked
        // until it passes.
        ASSERT_TRUE(m) << c.name << ": " << m.error().message;
        ASSERT_TRUE(archive) << c.name << ": " << archive.error().message;
        // Checks the normalised text: a manifest with "vv0.2.0" must report "0.2.0", and build
        // metadata such as "+7" is kept.
        EXPECT_EQ(m->version.text(), c.version) << c.name;
        EXPECT_EQ(archive->url.href(), c.archiveUrl) << c.name;
        // The signature is passed through as the manifest's text, not decoded, whether it came
        // from a platform entry or from the top level.
        EXPECT_EQ(archive->signature, "c2ln") << c.name;
    }
}

// The four bodies are empty text, plain words, an object missing its closing brace and an object
// holding a byte that is not valid UTF-8. Each fails in JSON parsing, and readManifest fails on
// them as well.
TEST(Manifest, NotJsonIsADecodingFailureNotAManifestError) {
    for (const char* body : {"", "not json", "{\"version\":\"1.0.0\"", "{\"a\":\"\xff\"}"}) {
        EXPECT_FALSE(parseFeedJson(body)) << body;
        EXPECT_FALSE(readManifest(std::string_view(body))) << body;
    }
    // Duplicate names do not stop parsing; the document records one duplicateMember, which
    // readManifest reports as a "duplicate field" error. Here both "b" and "a" repeat, and the
    // nested "b" comes first in the text.
    auto doc = parseFeedJson(R"({"a":{"b":1,"b":2},"a":3})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->duplicateMember, "b"); // the first one in the text
}

TEST(Manifest, NotesDateAndRawJson) {
    // The manifest has two unknown members, a leading "v" on the version, and a date with
    // fractional seconds and a non-zero offset.
    auto m = readManifest(std::string_view(
        R"({"version":"v0.2.0","notes":"Fixes","pub_date":"2024-05-01T14:00:00.50+02:00",)"
        R"("url":"https://h/d","signature":"s","zeta":1,"alpha":[true,null]})"));
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->notes, "Fixes");
    ASSERT_TRUE(m->pubDate);
    // Formatting drops the trailing zero of the fraction, writing ".50" as ".5", and keeps the
    // +02:00 offset instead of converting to UTC.
    EXPECT_EQ(formatRfc3339(*m->pubDate), "2024-05-01T14:00:00.5+02:00");

    // Fields in order are the request id, current version, offered version, formatted date, notes
    // and raw manifest JSON.
    UpdateOffer offer{7, "0.1.0", m->version.text(), formatRfc3339(*m->pubDate), m->notes, m->raw};
    // The offer's "version" is the stripped text, while rawJson keeps the manifest as read,
    // including "v0.2.0" and the ".50" date text, with its members written in sorted name order.
    EXPECT_EQ(writeUpdateOffer(offer),
              R"({"rid":7,"currentVersion":"0.1.0","version":"0.2.0",)"
              R"("date":"2024-05-01T14:00:00.5+02:00","body":"Fixes",)"
              R"("rawJson":{"alpha":[true,null],"notes":"Fixes",)"
              R"("pub_date":"2024-05-01T14:00:00.50+02:00","signature":"s",)"
              R"("url":"https://h/d","version":"v0.2.0","zeta":1}})");

    // The largest 32-bit id is written as plain digits and the absent date and notes become JSON
    // null. Raw JSON strings keep "é" as UTF-8 while the quote and newline are escaped.
    UpdateOffer bare{4294967295u,  "0.1.0",
                     "1.0.0",      std::nullopt,
                     std::nullopt, nlohmann::json::parse(R"({"b":"\"q\"\n","a":"é"})")};
    EXPECT_EQ(writeUpdateOffer(bare),
              R"({"rid":4294967295,"currentVersion":"0.1.0","version":"1.0.0","date":null,)"
              R"("body":null,"rawJson":{"a":"é","b":"\"q\"\n"}})");
}

TEST(Manifest, VersionDecision) {
    const Version current = ver("0.1.0");
    struct Case {
        const char* release;
        bool allowDowngrades;
        bool offer;
    };
    // Without downgrades, a release is offered only when it ranks above the current one. "0.1.0+1"
    // does, yet the prerelease "0.1.0-rc.1" ranks below "0.1.0". With downgrades, every release
    // that differs from current is offered, lower or higher, but an equal "0.1.0" still is not.
    const Case cases[] = {
        {"0.1.0", false, false}, {"0.1.0+1", false, true},   {"0.1.0-rc.1", false, false},
        {"0.2.0", false, true},  {"0.0.9", false, false},    {"0.0.9", true, true},
        {"0.1.0", true, false},  {"0.1.0-rc.1", true, true}, {"0.1.0+1", true, true},
        {"99.0.0", true, true},
    };
    // Each failure message names the release and whether downgrades were allowed.
    for (const auto& c : cases)
        EXPECT_EQ(shouldOffer(ver(c.release), current, c.allowDowngrades), c.offer)
            << c.release << (c.allowDowngrades ? " (downgrades allowed)" : "");
}

// Without a target the keys are os-arch-bundle, then os-arch, and the first is preferred, as
// ReadAndResolve shows. A target becomes the only key. The mac facts show that os, arch and bundle
// come straight from PlatformFacts.
TEST(Manifest, PlatformKeys) {
    EXPECT_EQ(platformKeys(kLinux, std::nullopt),
              (std::vector<std::string>{"linux-x86_64-app", "linux-x86_64"}));
    EXPECT_EQ(platformKeys(kLinux, "my-target"), (std::vector<std::string>{"my-target"}));
    PlatformFacts mac{"darwin", "x86_64", "app"};
    EXPECT_EQ(platformKeys(mac, std::nullopt),
              (std::vector<std::string>{"darwin-x86_64-app", "darwin-x86_64"}));
}

TEST(Manifest, EndpointTemplates) {
    struct Case {
        const char* endpoint;
        const char* current;
        std::optional<std::string> target;
        const char* request;
    };
    // Placeholders may repeat, and each occurrence is replaced. With no target, {{target}} becomes
    // the os name "linux". {{current_version}} is percent-encoded, so "0.1.0+build.5" is sent as
    // "0.1.0%2Bbuild.5", while '-' and '.' stay as they are. A template with no placeholders comes
    // back unchanged.
    const Case cases[] = {
        {"https://h/{{arch}}/latest.json?v={{current_version}}",
         "0.1.0",
         {},
         "https://h/x86_64/latest.json?v=0.1.0"},
        {"https://h/{{target}}/{{arch}}/{{bundle_type}}?t={{target}}&b={{bundle_type}}",
         "0.1.0",
         {},
         "https://h/linux/x86_64/app?t=linux&b=app"},
        {"https://h/{{target}}?v={{current_version}}", "0.1.0+build.5", "custom",
         "https://h/custom?v=0.1.0%2Bbuild.5"},
        {"https://h/u/{{current_version}}", "1.0.0-rc.1+7", {}, "https://h/u/1.0.0-rc.1%2B7"},
        {"https://h/plain.json", "0.1.0", {}, "https://h/plain.json"},
    };
    for (const auto& c : cases) {
        auto endpoint = url::parse(c.endpoint);
        ASSERT_TRUE(endpoint) << c.endpoint;
        // The endpoint is already a parsed URL; the expanded text must parse again, which is why
        // this call can fail.
        auto r = endpointRequestUrl(*endpoint, ver(c.current), kLinux, c.target);
        ASSERT_TRUE(r) << c.endpoint << ": " << r.error().message;
        EXPECT_EQ(r->href(), c.request) << c.endpoint;
    }
    // A target that breaks the URL is the URL parser's failure.
    auto endpoint = url::parse("https://{{target}}.example/feed");
    ASSERT_TRUE(endpoint);
    // The space in "a b" lands in the host name, so parsing the expanded URL fails and the call
    // returns an error.
    EXPECT_FALSE(endpointRequestUrl(*endpoint, ver("0.1.0"), kLinux, "a b"));
}

TEST(Manifest, TemplateReplacementOrder) {
    // Values are given as current version, target, arch and bundle type, as the expansion below
    // shows.
    EndpointValues values{"1.0.0", "T", "A", "B"};
    // Percent-encoded placeholders such as "%7B%7Btarget%7D%7D" are replaced like literal ones.
    // Traced here, both target forms give "T", "{{arch}}{{arch}}" gives "AA", the encoded bundle
    // type gives "B", and the query gets "1.0.0".
    EXPECT_EQ(expandEndpointTemplate("%7B%7Btarget%7D%7D/{{target}}/{{arch}}{{arch}}/"
                                     "%7B%7Bbundle_type%7D%7D?{{current_version}}",
                                     values),
              "T/T/AA/B?1.0.0");
    // Values are inserted once, never expanded again.
    EndpointValues tricky{"{{arch}}", "{{arch}}", "x", "y"};
    EXPECT_EQ(expandEndpointTemplate("{{target}}|{{current_version}}", tricky), "x|x");
    // The '+' of build metadata is written as "%2B".
    EXPECT_EQ(percentEncodeVersion("1.0.0+a"), "1.0.0%2Ba");
    // The explicit length of 8 keeps the embedded 0x01 byte. Control bytes, DEL and each byte of
    // the UTF-8 "é" become upper-case %XX escapes, while space, '-' and '~' pass through.
    EXPECT_EQ(percentEncodeVersion(std::string_view("a\x01\x7f\xc3\xa9 -~", 8)),
              "a%01%7F%C3%A9 -~");
}

// Names must be non-empty token characters, so a space, a colon or non-ASCII bytes are refused;
// accepted names are stored lower-cased. Values may hold tabs, spaces and bytes from 0x80 up, but
// not CR, LF, NUL or DEL. The name is checked before the value.
TEST(HttpHelpers, HeaderNamesAndValues) {
    struct Case {
        std::string name;
        std::string value;
        const char* error; // nullptr: accepted
        const char* storedName;
    };
    const Case cases[] = {
        {"Accept", "application/json", nullptr, "accept"},
        {"X-Custom_Token!#$%&'*+-.^`|~", "v", nullptr, "x-custom_token!#$%&'*+-.^`|~"},
        {"X-Tab", "a\tb \x80\xff", nullptr, "x-tab"},
        {"X-Empty", "", nullptr, "x-empty"},
        {"", "v", "invalid HTTP header name", nullptr},
        {"Bad Name", "v", "invalid HTTP header name", nullptr},
        {"a:b", "v", "invalid HTTP header name", nullptr},
        {"caf\xc3\xa9", "v", "invalid HTTP header name", nullptr},
        {"Bad Name", "bad\nvalue", "invalid HTTP header name", nullptr}, // name first
        {"X-A", "bad\nvalue", "failed to parse header value", nullptr},
        {"X-A", "bad\rvalue", "failed to parse header value", nullptr},
        {"X-A", std::string("nul\0", 4), "failed to parse header value", nullptr},
        {"X-A", "del\x7f", "failed to parse header value", nullptr},
    };
    for (const auto& c : cases) {
        auto h = makeHeader(c.name, c.value);
        if (c.error) {
            ASSERT_FALSE(h) << c.name;
            EXPECT_EQ(h.error().message, c.error) << c.name;
        } else {
            ASSERT_TRUE(h) << c.name << ": " << h.error().message;
            EXPECT_EQ(h->name, c.storedName);
            EXPECT_EQ(h->value, c.value);
        }
    }

    // setHeader matches names case-insensitively and replaces in place: "x-one" overwrites the
    // first entry, which keeps index 0, so two headers remain.
    std::vector<HttpHeader> headers;
    setHeader(headers, *makeHeader("X-One", "1"));
    setHeader(headers, *makeHeader("Accept", "text/plain"));
    setHeader(headers, *makeHeader("x-one", "2"));
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].name, "x-one");
    EXPECT_EQ(headers[0].value, "2");
    // hasHeader compares names case-insensitively too.
    EXPECT_TRUE(hasHeader(headers, "ACCEPT"));
    EXPECT_FALSE(hasHeader(headers, "Content-Type"));
}

// Accepted texts are an optional single '+' followed by ASCII digits, with leading zeros allowed,
// up to the full uint64_t range. One above UINT64_MAX, whitespace, '-', an exponent, hex or a
// non-ASCII digit all give nullopt.
TEST(HttpHelpers, ContentLength) {
    const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
        {"1000", 1000},
        {"0", 0},
        {"+5", 5},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"++1", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1e3", std::nullopt},
        {"12\xc2\xb3", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parseContentLength(text), expected) << text;
}

// Each event is written as an "event" name plus a "data" object. Finished has no data, and a
// missing content length is written as null.
TEST(HttpHelpers, ProgressEventsAndStatusTexts) {
    using E = DownloadProgressEvent;
    EXPECT_EQ(E::started(1000).json(), R"({"event":"Started","data":{"contentLength":1000}})");
    EXPECT_EQ(E::started(std::nullopt).json(),
              R"({"event":"Started","data":{"contentLength":null}})");
    EXPECT_EQ(E::progress(600).json(), R"({"event":"Progress","data":{"chunkLength":600}})");
    EXPECT_EQ(E::finished().json(), R"({"event":"Finished"})");

    // Each code becomes a backquoted message with its standard reason phrase; codes without one,
    // such as 599 and 299, get "<unknown status code>".
    const std::pair<unsigned, const char*> statuses[] = {
        {404, "`Download request failed with status: 404 Not Found`"},
        {500, "`Download request failed with status: 500 Internal Server Error`"},
        {301, "`Download request failed with status: 301 Moved Permanently`"},
        {429, "`Download request failed with status: 429 Too Many Requests`"},
        {599, "`Download request failed with status: 599 <unknown status code>`"},
        {299, "`Download request failed with status: 299 <unknown status code>`"},
    };
    for (const auto& [code, text] : statuses)
        EXPECT_EQ(downloadStatusError(code), text);
}

} // namespace
} // namespace pensly::update
