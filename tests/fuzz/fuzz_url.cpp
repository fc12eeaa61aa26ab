// URL parsing and serialisation: whatever parses must serialise to an href
// that parses again to the same href (the standard's idempotence), with or
// without a base. Input: "<base>\n<input>" or just "<input>".
#include "base/url.h"
#include "tests/fuzz/fuzz_input.h"

#include <cstdio>
#include <cstdlib>

using namespace pensly;

namespace {

void roundTrip(const url::Url& parsed) {
    const std::string href = parsed.href();
    auto again = url::parse(href);
    if (!again || again->href() != href) {
        std::fprintf(stderr, "href does not round-trip: \"%s\" -> %s\n", href.c_str(),
                     again ? again->href().c_str() : again.error().message.c_str());
        std::abort();
    }
    // The getters must not fault on anything the parser produced.
    (void)parsed.origin();
    (void)parsed.host_();
    (void)parsed.pathname();
    (void)parsed.search();
    (void)parsed.hash();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::asText(data, size);
    if (auto whole = url::parse(text)) roundTrip(*whole);

    auto parts = fuzz::split(text, '\n', 2);
    if (auto base = url::parse(parts[0])) {
        roundTrip(*base);
        if (auto relative = url::parse(parts[1], &*base)) roundTrip(*relative);
    }
    (void)url::domainToAscii(parts[0]);
    return 0;
}
