// The "ipc" scheme's reader: method, address, headers and body of a page's
// request, all page-controlled. Input:
//   <method>\n<uri>\n<name>:<value>\n...\n\n<body>
// The launch key below is what a seed's Pensly-Invoke-Key header carries,
// so that the fuzzer reaches admission and the body reader. Admission grants
// a command of an even length and refuses the rest, so both ways are taken.
#include "bridge/protocol.h"
#include "bridge/scheme_transport.h"
#include "tests/fuzz/fuzz_input.h"

#include <cstdlib>

using namespace pensly;

namespace {
constexpr std::string_view kKey = "fuzz-key-0123456789a";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::asText(data, size);
    auto head = fuzz::split(text, '\n', 3);
    platform::SchemeRequest request;
    request.method = std::string(head[0]);
    request.uri = std::string(head[1]);
    std::string_view rest = head[2];
    while (!rest.empty() && rest.front() != '\n') {
        auto line = fuzz::split(rest, '\n', 2);
        auto colon = line[0].find(':');
        if (colon == std::string_view::npos)
            request.headers.emplace_back(std::string(line[0]), "");
        else
            request.headers.emplace_back(std::string(line[0].substr(0, colon)),
                                         std::string(line[0].substr(colon + 1)));
        rest = line[1];
    }
    if (!rest.empty()) rest.remove_prefix(1);
    int reads = 0;
    request.readBody = [&] {
        ++reads;
        return std::vector<std::uint8_t>(rest.begin(), rest.end());
    };

    // The transport's order: the method alone, then the call.
    if (bridge::methodResponse(request)) return 0;
    int admissions = 0;
    auto read = bridge::readSchemeCall(request, kKey, [&](const bridge::BridgeRequest& head) {
        ++admissions;
        return bridge::Admission{bridge::splitCommandName(head.command),
                                 head.command.size() % 2 == 0};
    });
    // The body must never be read more than once, nor for a wrong key; and
    // admission is asked at most once, only once the key has matched.
    if (reads > 1 || admissions > 1) std::abort();
    if (std::holds_alternative<bridge::WrongKey>(read) && (reads != 0 || admissions != 0))
        std::abort();
    // Nor for the channel fetch, which takes none, nor for a refused call.
    if (reads != 0 && bridge::commandFromUri(request.uri) == bridge::kChannelFetchCommand)
        std::abort();
    if (reads != 0 && (admissions == 0 || bridge::commandFromUri(request.uri).size() % 2 != 0))
        std::abort();
    if (auto* call = std::get_if<bridge::BridgeRequest>(&read))
        if (admissions != 1 || call->admission.granted != (call->command.size() % 2 == 0))
            std::abort();
    return 0;
}
