// url-wpt FILE: runs a web-platform-tests URL data file against our parser.
// Two kinds are understood, told apart by their content: the parser table
// (objects with "input", "base" and the expected getters, or "failure") and
// the IDNA table (objects with "input" and "output", null meaning failure).
// Strings are the format's comments; any other entry that is not a case
// object is skipped with a line saying so. Prints every failing case on its
// own line, then "N passed, M failed, K skipped".
// Exit status: 0 when nothing failed, 1 when something did, 2 when the file
// cannot be read.
#include "tools/conformance/url_conformance.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using nlohmann::json;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: url-wpt FILE\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "url-wpt: cannot open %s\n", argv[1]);
        return 2;
    }
    std::stringstream text;
    text << file.rdbuf();
    json data;
    try {
        data = json::parse(text.str());
    } catch (const json::exception& e) {
        std::fprintf(stderr, "url-wpt: %s: %s\n", argv[1], e.what());
        return 2;
    }
    if (!data.is_array()) {
        std::fprintf(stderr, "url-wpt: %s: not an array of cases\n", argv[1]);
        return 2;
    }
    const bool idna = pensly::conformance::isToAsciiTable(data);
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const json& t = data[i];
        if (t.is_string()) continue; // comments
        if (!t.is_object()) {
            ++skipped;
            std::printf("SKIP #%zu %s is not a case object\n", i,
                        pensly::conformance::quoteJson(t).c_str());
            continue;
        }
        std::vector<std::string> problems;
        try {
            problems = idna ? pensly::conformance::checkToAsciiCase(t)
                            : pensly::conformance::checkUrlCase(t);
        } catch (const json::exception& e) {
            problems.push_back(std::string("malformed case: ") + e.what());
        }
        if (problems.empty()) {
            ++passed;
            continue;
        }
        ++failed;
        std::string line = "FAIL " + pensly::conformance::quoteJson(t.value("input", json()));
        if (t.contains("base") && !t["base"].is_null())
            line += " base " + pensly::conformance::quoteJson(t["base"]);
        for (const auto& p : problems)
            line += "; " + p;
        std::printf("%s\n", line.c_str());
    }
    std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
    // Data that yields no case (an empty file, a changed format that makes
    // every entry a skip) checks nothing: that is a failure, not a pass.
    if (passed == 0 && failed == 0) {
        std::fprintf(stderr, "url-wpt: no case ran\n");
        return 1;
    }
    return failed == 0 ? 0 : 1;
}
