/*
 * Runs the URL Pattern conformance data against the project's urlpattern implementation and
 * reports one outcome per entry. runUrlPatternConformance replaces lone surrogate escapes, parses
 * the array and hands each case object to evaluate. evaluate builds the pattern with construct,
 * resolving the argument overloads as a page would, and compares the eight component getters with
 * expected_obj or with defaults derived from the pattern's dictionary and base URL. When the entry
 * has inputs, execute runs the match, and the result's echoed inputs, component inputs and groups
 * are compared with expected_match. Each failure is a readable string, and an empty string means
 * the entry passed.
 */
#include "tools/conformance/urlpattern_conformance.h"

#include "base/url.h"
#include "base/urlpattern.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace pensly::conformance {

using namespace pensly::urlpattern;

using nlohmann::json;

namespace {

// The eight components compared for every case, in the order failures are reported.
constexpr std::array<const char*, 8> kComponents{"protocol", "username", "password", "hostname",
                                                 "port",     "pathname", "search",   "hash"};

// The data contains lone UTF-16 surrogates in \u escapes, which a page's
// string conversion turns into U+FFFD before the URL Pattern API sees them.
// JSON readers reject them, so they are replaced first.
std::string replaceLoneSurrogates(const std::string& text) {
    // Reads exactly four hex digits starting at i into value; returns false if the text ends first
    // or a character is not hex.
    auto hexAt = [&](std::size_t i, unsigned& value) {
        if (i + 4 > text.size()) return false;
        value = 0;
        for (std::size_t k = i; k < i + 4; ++k) {
            char c = text[k];
            unsigned d = 0;
            if (c >= '0' && c <= '9')
                d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<unsigned>(c - 'A' + 10);
            else
                return false;
            value = value * 16 + d;
        }
        return true;
    };
    std::string out;
    out.reserve(text.size());
    // Escapes are rewritten only inside strings. An escaped quote is copied with its backslash
    // below, so only a bare quote ends a string.
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (!inString) {
            if (c == '"') inString = true;
            out.push_back(c);
            continue;
        }
        if (c == '"') {
            inString = false;
            out.push_back(c);
            continue;
        }
        // A backslash that is the last character is copied as is.
        if (c != '\\' || i + 1 >= text.size()) {
            out.push_back(c);
            continue;
        }
        unsigned unit = 0;
        if (text[i + 1] == 'u' && hexAt(i + 2, unit)) {
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                unsigned low = 0;
                if (i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
                    hexAt(i + 8, low) && low >= 0xDC00 && low <= 0xDFFF) {
                    out.append(text, i, 12);
                    i += 11;
                    continue;
                }
                // A high unit with no low unit after it becomes the escape for U+FFFD; i += 5 and
                // the loop's increment skip the six characters of the escape.
                out += "\\ufffd";
                i += 5;
                continue;
            }
            // A low unit that reaches here had no high unit before it, so it is replaced the same
            // way.
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                out += "\\ufffd";
                i += 5;
                continue;
            }
        }
        // Any other escape, such as \" or \\, is copied as its two characters, so the escaped
        // character is never taken for a delimiter or a new escape.
        out.push_back(c);
        out.push_back(text[i + 1]);
        ++i;
    }
    return out;
}

// Only string members are taken; absent or non-string ones leave their optional empty.
Init toInit(const json& dict) {
    Init init;
    auto take = [&](const char* key, std::optional<std::string>& slot) {
        if (dict.contains(key) && dict[key].is_string()) slot = dict[key].get<std::string>();
    };
    take("protocol", init.protocol);
    take("username", init.username);
    take("password", init.password);
    take("hostname", init.hostname);
    take("port", init.port);
    take("pathname", init.pathname);
    take("search", init.search);
    take("hash", init.hash);
    take("baseURL", init.baseURL);
    return init;
}

// ignoreCase is read only when it is a boolean; otherwise the default options stand.
Options toOptions(const json& dict) {
    Options options;
    if (dict.contains("ignoreCase") && dict["ignoreCase"].is_boolean())
        options.ignoreCase = dict["ignoreCase"].get<bool>();
    return options;
}

// new URLPattern(...args), with the overloads (input, baseURL, options) and
// (input, options) resolved as a page's bindings would.
Result<UrlPattern> construct(const json& args) {
    // No arguments builds the pattern from an empty init.
    if (args.empty()) return UrlPattern::create(Init{});
    const json& input = args[0];
    std::optional<std::string> base;
    Options options;
    if (args.size() >= 2) {
        // A string second argument is the base URL, and only then may a third argument give the
        // options.
        if (args[1].is_string()) {
            base = args[1].get<std::string>();
            if (args.size() >= 3) {
                if (!args[2].is_object()) return fail("options must be a dictionary");
                options = toOptions(args[2]);
            }
        } else if (args[1].is_object() && args.size() == 2) {
            options = toOptions(args[1]);
        } else {
            // A dictionary in the base URL position becomes "[object Object]".
            return fail("invalid base URL");
        }
    }
    if (input.is_string()) {
        std::optional<std::string_view> baseView;
        if (base) baseView = *base;
        return UrlPattern::create(input.get<std::string>(), baseView, options);
    }
    // A dictionary input cannot be combined with a base URL string.
    if (base) return fail("a base URL cannot be given with a URLPatternInit");
    return UrlPattern::create(toInit(input), options);
}

// With no inputs an empty init is matched. The second input counts as the base URL only when it is
// a string and is otherwise ignored.
Result<std::optional<MatchResult>> execute(const UrlPattern& pattern, const json& inputs) {
    if (inputs.empty()) return pattern.match(Input(Init{}), std::nullopt);
    Input input =
        inputs[0].is_string() ? Input(inputs[0].get<std::string>()) : Input(toInit(inputs[0]));
    std::optional<std::string> base;
    if (inputs.size() >= 2 && inputs[1].is_string()) base = inputs[1].get<std::string>();
    std::optional<std::string_view> baseView;
    if (base) baseView = *base;
    return pattern.match(input, baseView);
}

// Any name other than the first seven falls through to hash, so callers pass only names from
// kComponents; resultFor and initMember below follow the same rule.
const std::string& getter(const UrlPattern& p, std::string_view component) {
    if (component == "protocol") return p.protocol();
    if (component == "username") return p.username();
    if (component == "password") return p.password();
    if (component == "hostname") return p.hostname();
    if (component == "port") return p.port();
    if (component == "pathname") return p.pathname();
    if (component == "search") return p.search();
    return p.hash();
}

const ComponentResult& resultFor(const MatchResult& r, std::string_view component) {
    if (component == "protocol") return r.protocol;
    if (component == "username") return r.username;
    if (component == "password") return r.password;
    if (component == "hostname") return r.hostname;
    if (component == "port") return r.port;
    if (component == "pathname") return r.pathname;
    if (component == "search") return r.search;
    return r.hash;
}

std::optional<std::string> initMember(const Init& init, std::string_view component) {
    if (component == "protocol") return init.protocol;
    if (component == "username") return init.username;
    if (component == "password") return init.password;
    if (component == "hostname") return init.hostname;
    if (component == "port") return init.port;
    if (component == "pathname") return init.pathname;
    if (component == "search") return init.search;
    return init.hash;
}

// True only when entry[key] is an array holding the component name as a string.
bool listed(const json& entry, const char* key, std::string_view component) {
    if (!entry.contains(key) || !entry[key].is_array()) return false;
    for (const json& c : entry[key])
        if (c.is_string() && c.get<std::string>() == component) return true;
    return false;
}

// Absent groups print as undefined and present ones as JSON strings, so the two cannot be confused
// in a failure message.
std::string show(const std::optional<std::string>& v) {
    return v ? json(*v).dump() : std::string("undefined");
}

// The pattern string the harness expects when "expected_obj" has none.
std::string defaultExpected(const json& entry, std::string_view component) {
    // The steps run in order. A component listed as exactly empty gives "". A non-empty string in
    // the init dictionary is used as given. An earlier component from kEarlier set in the
    // dictionary gives "*". Otherwise the base URL's value is used, except for username and
    // password, and failing that "*". For example, a dictionary with pathname /foo and a base
    // whose scheme is https and host a gives protocol https, hostname a, pathname /foo and search
    // "*".
    const json& args = entry["pattern"];
    static const std::map<std::string_view, std::vector<const char*>> kEarlier{
        {"protocol", {}},
        {"hostname", {"protocol"}},
        {"port", {"protocol", "hostname"}},
        {"username", {}},
        {"password", {}},
        {"pathname", {"protocol", "hostname", "port"}},
        {"search", {"protocol", "hostname", "port", "pathname"}},
        {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
    };
    // A non-empty baseURL in the init dictionary comes first, otherwise a string second argument.
    // A base that does not parse is ignored, leaving the later steps without one.
    std::optional<url::Url> base;
    if (!args.empty() && args[0].is_object() && args[0].contains("baseURL") &&
        args[0]["baseURL"].is_string() && !args[0]["baseURL"].get<std::string>().empty()) {
        if (auto u = url::parse(args[0]["baseURL"].get<std::string>())) base = *u;
    } else if (args.size() > 1 && args[1].is_string()) {
        if (auto u = url::parse(args[1].get<std::string>())) base = *u;
    }
    if (listed(entry, "exactly_empty_components", component)) return "";
    const std::string key(component);
    // An empty string here counts as not given and falls to the later steps.
    if (!args.empty() && args[0].is_object() && args[0].contains(key) && args[0][key].is_string() &&
        !args[0][key].get<std::string>().empty())
        return args[0][key].get<std::string>();
    // This tests presence, not type: any value for an earlier component, even an empty one, makes
    // this one a wildcard.
    if (!args.empty() && args[0].is_object()) {
        for (const char* earlier : kEarlier.at(component))
            if (args[0].contains(earlier)) return "*";
    }
    if (base && component != "username" && component != "password") {
        if (component == "protocol") return base->scheme;
        if (component == "hostname") return base->hostname();
        if (component == "port") return base->portText();
        if (component == "pathname") return base->pathname();
        // An absent query or fragment gives an empty pattern.
        if (component == "search") return base->query.value_or("");
        return base->fragment.value_or("");
    }
    return "*";
}

// Empty when the entry passes, else why it does not.
std::string evaluate(const json& entry) {
    auto pattern = construct(entry["pattern"]);
    const json expectedObj =
        entry.contains("expected_obj") ? entry["expected_obj"] : json::object();
    // An expected_obj of "error" means the constructor must fail, and the case passes exactly when
    // it does.
    if (expectedObj.is_string() && expectedObj.get<std::string>() == "error") {
        if (pattern) return "constructor succeeded, expected an error";
        return "";
    }
    if (!pattern) return "constructor failed: " + pattern.error().message;

    std::string failures;
    for (const char* component : kComponents) {
        std::string expected;
        if (expectedObj.contains(component) && expectedObj[component].is_string())
            expected = expectedObj[component].get<std::string>();
        else
            expected = defaultExpected(entry, component);
        const std::string& actual = getter(*pattern, component);
        // Mismatches are gathered across all eight components and joined with "; ", so one case
        // reports every wrong getter.
        if (actual != expected)
            failures += std::string(failures.empty() ? "" : "; ") + component + " pattern is " +
                        json(actual).dump() + ", expected " + json(expected).dump();
    }
    // Matching is checked only after every getter agrees.
    if (!failures.empty()) return failures;

    // Without inputs the case tests the constructor alone.
    if (!entry.contains("inputs")) return "";
    const json& inputs = entry["inputs"];
    // A missing expected_match becomes JSON null, which is read below as expecting no match.
    const json expectedMatch = entry.contains("expected_match") ? entry["expected_match"] : json();
    auto result = execute(*pattern, inputs);
    if (expectedMatch.is_string() && expectedMatch.get<std::string>() == "error") {
        if (result) return "match succeeded, expected an error";
        return "";
    }
    if (!result) return "match failed: " + result.error().message;
    if (!expectedMatch.is_object()) {
        if (result->has_value()) return "matched, expected no match";
        return "";
    }
    if (!result->has_value()) return "no match, expected a match";
    const MatchResult& match = **result;

    // When expected_match gives no inputs, the case's own inputs are the expected echo.
    json expectedInputs = expectedMatch.contains("inputs") ? expectedMatch["inputs"] : inputs;
    if (expectedInputs.size() != match.inputs.size())
        return "result has " + std::to_string(match.inputs.size()) + " inputs, expected " +
               std::to_string(expectedInputs.size());
    for (std::size_t i = 0; i < match.inputs.size(); ++i) {
        if (const auto* s = std::get_if<std::string>(&match.inputs[i])) {
            if (!expectedInputs[i].is_string() || expectedInputs[i].get<std::string>() != *s)
                return "result input " + std::to_string(i) + " differs";
            continue;
        }
        // A dictionary input is compared member by member; a member absent from the expected
        // object must be absent from the result too.
        const Init& init = std::get<Init>(match.inputs[i]);
        for (const char* component : kComponents) {
            std::optional<std::string> expected;
            if (expectedInputs[i].is_object() && expectedInputs[i].contains(component))
                expected = expectedInputs[i][component].get<std::string>();
            if (initMember(init, component) != expected)
                return "result input " + std::to_string(i) + " " + component + " differs";
        }
    }

    for (const char* component : kComponents) {
        std::string expectedInput;
        std::map<std::string, std::optional<std::string>> expectedGroups;
        // A component missing from expected_match expects an empty input with group 0 set to "",
        // or no groups at all when it is listed as exactly empty.
        if (expectedMatch.contains(component) && expectedMatch[component].is_object()) {
            const json& c = expectedMatch[component];
            expectedInput = c.value("input", "");
            if (c.contains("groups"))
                for (const auto& [name, value] : c["groups"].items())
                    expectedGroups[name] =
                        value.is_null() ? std::nullopt : std::optional(value.get<std::string>());
        } else if (!listed(entry, "exactly_empty_components", component)) {
            expectedGroups["0"] = "";
        }
        const ComponentResult& actual = resultFor(match, component);
        // Copying into an ordered map makes the comparison and the printout independent of the
        // result's group order.
        std::map<std::string, std::optional<std::string>> actualGroups(actual.groups.begin(),
                                                                       actual.groups.end());
        if (actual.input != expectedInput) {
            failures += std::string(failures.empty() ? "" : "; ") + component + " input is " +
                        json(actual.input).dump() + ", expected " + json(expectedInput).dump();
            // A wrong input skips the group comparison for that component, so each component adds
            // at most one problem.
            continue;
        }
        if (actualGroups != expectedGroups) {
            std::string a;
            std::string e;
            for (const auto& [k, v] : actualGroups)
                a += " " + k + "=" + show(v);
            for (const auto& [k, v] : expectedGroups)
                e += " " + k + "=" + show(v);
            failures += std::string(failures.empty() ? "" : "; ") + component + " groups{" + a +
                        " }, expected{" + e + " }";
        }
    }
    return failures;
}

} // namespace

// Runs every entry of the data file's text. An error when the text is not a
// JSON array.
Result<std::vector<CaseOutcome>> runUrlPatternConformance(const std::string& text) {
    json data;
    try {
        // Any syntax error left after the surrogate pass becomes the returned failure instead of
        // an exception.
        data = json::parse(replaceLoneSurrogates(text));
    } catch (const json::exception& e) {
        return fail(std::string("cannot parse conformance data: ") + e.what());
    }
    if (!data.is_array()) return fail("conformance data is not an array");
    std::vector<CaseOutcome> outcomes;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const json& entry = data[i];
        CaseOutcome outcome;
        // Entries that are not objects are marked skipped rather than failed.
        if (!entry.is_object()) {
            outcome.description =
                "#" + std::to_string(i) + " " + entry.dump() + " is not a case object";
            outcome.skipped = true;
            outcomes.push_back(std::move(outcome));
            continue;
        }
        // The description is built before evaluation, so a malformed entry still names its
        // position and arguments.
        outcome.description = "#" + std::to_string(i) + " pattern=" + entry["pattern"].dump() +
                              (entry.contains("inputs") ? " inputs=" + entry["inputs"].dump() : "");
        // A type error inside one entry becomes that entry's failure, and the remaining entries
        // still run.
        try {
            outcome.failure = evaluate(entry);
        } catch (const json::exception& e) {
            outcome.failure = std::string("malformed entry: ") + e.what();
        }
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

} // namespace pensly::conformance
