// URL Pattern: compile a pattern (constructor string and the remote-origin
// form) and match a URL against it. Input: "<pattern>\n<url>[\n<base>]".
#include "base/urlpattern.h"
#include "tests/fuzz/fuzz_input.h"

using namespace pensly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Missing parts come back empty and the last part keeps any further newlines, so an input with
    // a single newline yields an empty base, which the test below passes on as no base at all.
    auto parts = fuzz::split(fuzz::asText(data, size), '\n', 3);
    const std::string_view pattern = parts[0], input = parts[1], base = parts[2];

    (void)urlpattern::parseConstructorString(pattern);
    // The pattern is compiled once case-sensitive and once ignoring case; a pattern that fails to
    // compile skips only that pass.
    for (bool ignoreCase : {false, true}) {
        auto compiled = urlpattern::UrlPattern::create(pattern, std::nullopt, {ignoreCase});
        if (!compiled) continue;
        (void)compiled->exec(input);
        (void)compiled->test(input, base.empty() ? std::nullopt : std::optional(base));
        urlpattern::Init init;
        init.pathname = std::string(input);
        init.hostname = std::string(base);
        (void)compiled->exec(init);
    }
    // Compiled on its own, so the remote-origin form is reached even when create rejects the same
    // pattern.
    if (auto remote = urlpattern::compileRemotePattern(pattern))
        (void)urlpattern::acceptsUrl(*remote, input);
    return 0;
}
