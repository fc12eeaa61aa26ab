// Argument reading: a request body (JSON as the transports parse it, or raw
// bytes when it is not JSON) read with every accessor under every key it
// has, plus a few it may lack, as the command families do.
#include "base/json_text.h"
#include "bridge/args.h"
#include "tests/fuzz/fuzz_input.h"

#include <string>
#include <vector>

using namespace pensly;

namespace {

void readAll(const bridge::Args& args, std::string_view key) {
    (void)args.i32(key), (void)args.u32(key), (void)args.i64(key), (void)args.u64(key);
    (void)args.f64(key), (void)args.boolean(key), (void)args.string(key);
    (void)args.strings(key), (void)args.bytes(key), (void)args.any(key);
    (void)args.channelId(key);
    (void)args.optI32(key), (void)args.optU32(key);
    (void)args.optU64(key), (void)args.optBoolean(key);
    (void)args.optString(key), (void)args.optAny(key);
    (void)args.optChannelId(key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::asText(data, size);
    bridge::Body body;
    if (auto json = parseJson(text)) {
        (void)dumpJson(*json);
        (void)dumpJsonAscii(*json);
        (void)describeJson(*json);
        body = std::move(*json);
    } else {
        body = std::vector<std::uint8_t>(data, data + size);
    }
    const bridge::Args args(body, "fuzz");
    std::vector<std::string> keys{"value", "rid", "onEvent", ""};
    if (const auto* object = std::get_if<nlohmann::json>(&body); object && object->is_object())
        for (const auto& item : object->items())
            keys.push_back(item.key());
    for (const auto& key : keys)
        readAll(args, key);
    return 0;
}
