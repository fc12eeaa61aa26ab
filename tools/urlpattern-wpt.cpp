// urlpattern-wpt FILE: runs the URL Pattern conformance data (the
// web-platform-tests "urlpatterntestdata.json" format) against
// base/urlpattern and prints one line per failing entry, then
// "N passed, M failed, K skipped". An entry that is not a case object is
// skipped with a line saying so. Exit status 0 when nothing failed.
#include "tools/conformance/urlpattern_conformance.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: urlpattern-wpt FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "urlpattern-wpt: cannot read %s\n", argv[1]);
        return 2;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto outcomes = pensly::conformance::runUrlPatternConformance(buffer.str());
    if (!outcomes) {
        std::fprintf(stderr, "urlpattern-wpt: %s\n", outcomes.error().message.c_str());
        return 2;
    }
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t skipped = 0;
    for (const auto& o : *outcomes) {
        if (o.skipped) {
            ++skipped;
            std::printf("SKIP %s\n", o.description.c_str());
            continue;
        }
        if (o.failure.empty()) {
            ++passed;
            continue;
        }
        ++failed;
        // One line per failing entry, whatever the messages contain.
        std::string line = "FAIL " + o.description + ": " + o.failure;
        for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
        std::printf("%s\n", line.c_str());
    }
    std::printf("%zu passed, %zu failed, %zu skipped\n", passed, failed, skipped);
    // Data that yields no case (an empty file, a changed format that makes
    // every entry a skip) checks nothing: that is a failure, not a pass.
    if (passed == 0 && failed == 0) {
        std::fprintf(stderr, "urlpattern-wpt: no case ran\n");
        return 1;
    }
    return failed == 0 ? 0 : 1;
}
