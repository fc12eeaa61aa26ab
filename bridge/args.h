#pragma once
// Reading a command's named arguments from the request body. Every failure is
// the full CommandArgumentError text:
//   invalid args `<key>` for command `<command>`: <reason>
#include "base/result.h"
#include "bridge/request.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pensly::bridge {

std::string argumentError(std::string_view command, std::string_view key, std::string_view reason);

class Args {
public:
    // `command` is the command part of the name ("exit" for
    // "plugin:process|exit"); the body must outlive the Args.
    Args(const Body& body, std::string command);

    const std::string& command() const { return command_; }

    // Required arguments: absent -> missing-key reason; wrong form (null
    // included) -> the JSON reader's message.
    Result<std::int32_t> i32(std::string_view key) const;
    Result<std::uint32_t> u32(std::string_view key) const;
    Result<std::int64_t> i64(std::string_view key) const;
    Result<std::uint64_t> u64(std::string_view key) const;
    Result<double> f64(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::string> string(std::string_view key) const;
    Result<std::vector<std::string>> strings(std::string_view key) const;
    Result<std::vector<std::uint8_t>> bytes(std::string_view key) const;
    Result<nlohmann::json> any(std::string_view key) const; // null is a value here
    // The id of a channel given as "__CHANNEL__:<id>".
    Result<std::uint32_t> channelId(std::string_view key) const;

    // Optional arguments: absent or null -> nullopt.
    Result<std::optional<std::int32_t>> optI32(std::string_view key) const;
    Result<std::optional<std::uint32_t>> optU32(std::string_view key) const;
    Result<std::optional<std::uint64_t>> optU64(std::string_view key) const;
    Result<std::optional<bool>> optBoolean(std::string_view key) const;
    Result<std::optional<std::string>> optString(std::string_view key) const;
    Result<std::optional<nlohmann::json>> optAny(std::string_view key) const;
    Result<std::optional<std::uint32_t>> optChannelId(std::string_view key) const;

    // For argument types of their own (event names, addresses): `read` gets
    // the present value and returns a reason on failure, which is wrapped
    // into the argument error.
    template <class T>
    Result<T> custom(std::string_view key,
                     const std::function<Result<T>(const nlohmann::json&)>& read) const {
        PENSLY_TRY_ASSIGN(auto value, lookup(key, false));
        auto out = read(*value);
        if (!out) return fail(argumentError(command_, key, out.error().message));
        return out;
    }
    template <class T>
    Result<std::optional<T>>
    optCustom(std::string_view key,
              const std::function<Result<T>(const nlohmann::json&)>& read) const {
        PENSLY_TRY_ASSIGN(auto value, lookup(key, true));
        if (!value) return std::optional<T>{};
        auto out = read(*value);
        if (!out) return fail(argumentError(command_, key, out.error().message));
        return std::optional<T>(std::move(*out));
    }

    // The value under `key`: nullptr when absent (or null and `optional`).
    // Errors: bytes payload, or missing when not optional.
    Result<const nlohmann::json*> lookup(std::string_view key, bool optional) const;

private:
    const Body* body_;
    std::string command_;
};

// Converters shared with command families; the error is the reason only.
namespace convert {
Result<std::int32_t> i32(const nlohmann::json& v);
Result<std::uint32_t> u32(const nlohmann::json& v);
Result<std::int64_t> i64(const nlohmann::json& v);
Result<std::uint64_t> u64(const nlohmann::json& v);
Result<double> f64(const nlohmann::json& v);
Result<bool> boolean(const nlohmann::json& v);
Result<std::string> string(const nlohmann::json& v);
Result<std::vector<std::string>> strings(const nlohmann::json& v);
Result<std::vector<std::uint8_t>> bytes(const nlohmann::json& v);
Result<std::uint32_t> channelId(const nlohmann::json& v);
} // namespace convert

} // namespace pensly::bridge
