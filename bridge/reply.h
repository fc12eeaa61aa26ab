#pragma once
// The one reply every bridge request gets (at most one: see Responder).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pensly::bridge {

struct Reply {
    enum class Kind { Json, Raw, Error };
    Kind kind = Kind::Json;
    std::string json;                // Json: the body; Error: the JSON error value
    std::vector<std::uint8_t> bytes; // Raw

    static Reply ofJson(std::string text) { return {Kind::Json, std::move(text), {}}; }
    static Reply ofRaw(std::vector<std::uint8_t> data) { return {Kind::Raw, {}, std::move(data)}; }
    // An error whose value is the JSON string of `message`.
    static Reply ofError(const std::string& message);
    static Reply ofErrorJson(std::string jsonValue) {
        return {Kind::Error, std::move(jsonValue), {}};
    }
};

// One-shot, thread-safe reply slot: the first reply wins, later ones are
// dropped. A command may keep it and answer from any thread.
class Responder {
public:
    explicit Responder(std::function<void(Reply)> sink) : sink_(std::move(sink)) {}
    void reply(Reply r) {
        std::function<void(Reply)> sink;
        {
            std::lock_guard lock(mutex_);
            if (!sink_) return;
            sink = std::move(sink_);
            sink_ = nullptr;
        }
        sink(std::move(r));
    }

private:
    std::mutex mutex_;
    std::function<void(Reply)> sink_;
};

using ResponderPtr = std::shared_ptr<Responder>;

} // namespace pensly::bridge
