// minisign: public-key and signature files as a feed and the settings carry
// them (base64 of the whole file text), then verification of data. Input:
//   <public-key file text>\0<signature file text>\0<data>
// The harness base64-encodes the two file texts so that the fuzzer works on
// their structure; an input starting with '!' passes them on unencoded, to
// reach the base64 reader too.
#include "base/base64.h"
#include "tests/fuzz/fuzz_input.h"
#include "update/minisign.h"

#include <span>
#include <string>

using namespace pensly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::asText(data, size);
    const bool raw = !text.empty() && text.front() == '!';
    if (raw) text.remove_prefix(1);
    auto parts = fuzz::split(text, '\0', 3);
    const std::string key = raw ? std::string(parts[0]) : base64::encode(parts[0]);
    const std::string signature = raw ? std::string(parts[1]) : base64::encode(parts[1]);

    (void)update::parsePublicKey(key);
    (void)update::parseSignature(signature);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(parts[2].data());
    (void)update::verify(std::span(bytes, parts[2].size()), signature, key);
    return 0;
}
