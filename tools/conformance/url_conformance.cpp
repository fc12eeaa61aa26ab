/*
 * Checks one case from either URL conformance table against the project's URL parser and returns
 * readable problems, empty when the case passes. A parser-table case parses its input, against its
 * base when one is given, and compares each getter the case names. An IDNA-table case is tried as
 * the host of a full URL and through the host and hostname setters. isToAsciiTable lets a runner
 * pick the checker for a whole file, and the quote helpers print values on one line with invalid
 * UTF-8 replaced.
 */
#include "tools/conformance/url_conformance.h"

#include "base/url.h"

#include <utility>

namespace pensly::conformance {
namespace {

using pensly::url::Url;

// dump(-1) gives the compact one-line form, and error_handler_t::replace puts U+FFFD in place of
// invalid UTF-8 instead of throwing.
std::string quote(const std::string& s) {
    return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string quote(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

// Problems found in one parser-table case; empty when it passes.
std::vector<std::string> checkUrlCase(const json& t) {
    std::vector<std::string> problems;
    const std::string input = t.at("input").get<std::string>();
    // A case without failure expects the parse to succeed.
    const bool expectFailure = t.value("failure", false);
    Url base;
    const Url* basePtr = nullptr;
    // An absent or null base leaves basePtr null, so the input must parse on its own.
    if (t.contains("base") && t["base"].is_string()) {
        auto b = pensly::url::parse(t["base"].get<std::string>());
        if (!b) {
            // A base that does not parse makes the whole case a failure.
            if (!expectFailure) problems.push_back("base did not parse: " + b.error().message);
            return problems;
        }
        base = std::move(*b);
        basePtr = &base;
    }
    auto r = pensly::url::parse(input, basePtr);
    if (expectFailure) {
        if (r) problems.push_back("expected failure, got " + quote(r->href()));
        return problems;
    }
    if (!r) {
        problems.push_back("unexpected failure: " + r.error().message);
        return problems;
    }
    const std::pair<const char*, std::string> fields[] = {
        {"href", r->href()},         {"origin", r->origin()},   {"protocol", r->protocol()},
        {"username", r->username},   {"password", r->password}, {"host", r->host_()},
        {"hostname", r->hostname()}, {"port", r->portText()},   {"pathname", r->pathname()},
        {"search", r->search()},     {"hash", r->hash()},
    };
    for (const auto& [name, got] : fields) {
        // Getters the case does not name are computed but not compared.
        if (!t.contains(name)) continue;
        const std::string want = t[name].get<std::string>();
        if (got != want)
            problems.push_back(std::string(name) + " " + quote(got) + " != " + quote(want));
    }
    return problems;
}

// An IDNA-table case is checked the way the URL standard's own tests use it:
// as the host of "https://<input>/x", and through the host and hostname
// setters of "https://x/x" (which keep "x" when the input is rejected).
std::vector<std::string> checkToAsciiCase(const json& t) {
    std::vector<std::string> problems;
    const std::string input = t.at("input").get<std::string>();
    const json& output = t.at("output");
    auto r = pensly::url::parse("https://" + input + "/x");
    if (output.is_null()) {
        if (r) problems.push_back("parse: expected failure, got " + quote(r->href()));
    } else if (!r) {
        problems.push_back("parse: unexpected failure: " + r.error().message);
    } else {
        const std::string want = output.get<std::string>();
        if (r->host_() != want) problems.push_back("parse: host " + quote(r->host_()));
        if (r->hostname() != want) problems.push_back("parse: hostname " + quote(r->hostname()));
        if (r->pathname() != "/x") problems.push_back("parse: pathname " + quote(r->pathname()));
        if (r->href() != "https://" + want + "/x")
            problems.push_back("parse: href " + quote(r->href()));
    }
    const std::string want = output.is_null() ? "x" : output.get<std::string>();
    for (auto state : {pensly::url::State::Host, pensly::url::State::Hostname}) {
        const bool isHost = state == pensly::url::State::Host;
        auto u = pensly::url::parse("https://x/x");
        if (!u) {
            problems.push_back("https://x/x did not parse");
            // Without a starting URL the other setter round would fail the same way, so one
            // problem is enough.
            break;
        }
        (void)pensly::url::parseWithOverride(input, *u, state);
        const std::string got = isHost ? u->host_() : u->hostname();
        if (got != want)
            problems.push_back(std::string(isHost ? "host" : "hostname") + " setter " + quote(got));
    }
    return problems;
}

// Only the first object entry decides. Entries that are not objects are passed over, and a table
// with no objects reads as the parser table.
bool isToAsciiTable(const json& data) {
    for (const auto& t : data)
        if (t.is_object()) return t.contains("output");
    return false;
}

std::string quoteJson(const json& j) {
    return quote(j);
}

} // namespace pensly::conformance
