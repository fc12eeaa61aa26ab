/*
 * Turns the JSON values of a command's request body into typed arguments. Args::lookup finds the
 * value under a key, a convert function checks its form and range and returns only a bare reason,
 * and the required/optional helpers join the two, wrapping any reason with argumentError so every
 * failure names the key and the command. The optional readers treat an absent or null value as
 * nullopt before any conversion runs.
 */
#include "bridge/args.h"

#include "base/ascii.h"
#include "base/json_text.h"
#include "bridge/protocol.h"

#include <fmt/format.h>

#include <limits>

namespace pensly::bridge {

using nlohmann::json;

std::string argumentError(std::string_view command, std::string_view key, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

namespace convert {

namespace {

// A type error means the JSON kind is wrong, such as a string where a number is wanted.
std::unexpected<Error> invalidType(const json& v, std::string_view expected) {
    return fail(invalidTypeText(v, expected));
}

// A value error means the kind is right but the content is not, such as an out-of-range integer or
// a malformed channel reference.
std::unexpected<Error> invalidValue(const json& v, std::string_view expected) {
    return fail(fmt::format("invalid value: {}, expected {}", describeJson(v), expected));
}

// Integers of any width: the range check against [lo, hi] decides between
// a value and a range error, anything that is not an integer is a type error.
template <class T> Result<T> integer(const json& v, std::string_view expected) {
    // Non-negative integers can be held as unsigned, so they are checked here against the upper
    // bound alone. For example, 300 read as u8 exceeds 255 and becomes a value error.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return invalidValue(v, expected);
        return static_cast<T>(n);
    }
    // Negative integers land here. For an unsigned T, -1 is a value error rather than a type
    // error, and it is rejected before the cast so it cannot wrap around.
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (n < 0) return invalidValue(v, expected);
            if (static_cast<std::uint64_t>(n) >
                static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return invalidValue(v, expected);
        } else {
            if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                n > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                return invalidValue(v, expected);
        }
        return static_cast<T>(n);
    }
    // Floating values such as 1.5 and non-numbers such as strings or null all end here as type
    // errors.
    return invalidType(v, expected);
}

} // namespace

Result<std::int32_t> i32(const json& v) {
    return integer<std::int32_t>(v, "i32");
}
Result<std::uint32_t> u32(const json& v) {
    return integer<std::uint32_t>(v, "u32");
}
Result<std::int64_t> i64(const json& v) {
    return integer<std::int64_t>(v, "i64");
}
Result<std::uint64_t> u64(const json& v) {
    return integer<std::uint64_t>(v, "u64");
}

// Any JSON number is accepted, integers included, and converted to double.
Result<double> f64(const json& v) {
    if (v.is_number()) return v.get<double>();
    return invalidType(v, "f64");
}

Result<bool> boolean(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return invalidType(v, "a boolean");
}

Result<std::string> string(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    return invalidType(v, "a string");
}

// The first element that is not a string stops the read, and its reason is returned without the
// element's index.
Result<std::vector<std::string>> strings(const json& v) {
    if (!v.is_array()) return invalidType(v, "a sequence");
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        PENSLY_TRY_ASSIGN(auto s, string(item));
        out.push_back(std::move(s));
    }
    return out;
}

// Each element must be an integer from 0 to 255. For example, [1, 256] fails on 256 with a u8
// value error.
Result<std::vector<std::uint8_t>> bytes(const json& v) {
    if (!v.is_array()) return invalidType(v, "a sequence");
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        PENSLY_TRY_ASSIGN(auto b, integer<std::uint8_t>(item, "u8"));
        out.push_back(b);
    }
    return out;
}

// A non-string is a type error. A string is a value error unless it starts with the prefix and the
// rest parses as a u32, so a reference ending in 42 yields 42.
Result<std::uint32_t> channelId(const json& v) {
    static constexpr std::string_view kExpected =
        "a channel reference of the form __CHANNEL__:<id>";
    if (!v.is_string()) return invalidType(v, kExpected);
    const auto& text = v.get_ref<const std::string&>();
    if (!std::string_view(text).starts_with(kChannelPrefix)) return invalidValue(v, kExpected);
    auto id = ascii::parseU32Decimal(std::string_view(text).substr(kChannelPrefix.size()));
    if (!id) return invalidValue(v, kExpected);
    return *id;
}

} // namespace convert

// Only a pointer to the body is kept, so the body must outlive the Args.
Args::Args(const Body& body, std::string command) : body_(&body), command_(std::move(command)) {}

Result<const json*> Args::lookup(std::string_view key, bool optional) const {
    const auto* object = std::get_if<json>(body_);
    // A bytes payload has no keys, so every lookup fails, optional ones included.
    if (!object) {
        return fail(argumentError(
            command_, key,
            fmt::format(
                "command {} expected a value for key {} but the IPC call used a bytes payload",
                command_, key)));
    }
    const json* found = nullptr;
    // A JSON body that is not an object, such as an array or a scalar, is treated as having no
    // keys, so required keys report as missing.
    if (object->is_object()) {
        auto it = object->find(key);
        if (it != object->end()) found = &*it;
    }
    // Null counts as absent only for optional reads. A required read passes null on to its
    // converter, which reports a type error, except for copyJson, which returns null as a value.
    if (optional && found && found->is_null()) found = nullptr;
    if (!found && !optional)
        return fail(argumentError(
            command_, key, fmt::format("command {} missing required key {}", command_, key)));
    return found;
}

namespace {

// The converter's bare reason is rewrapped with argumentError, so callers get the full argument
// error text.
template <class T>
Result<T> required(const Args& args, std::string_view key, Result<T> (*read)(const json&)) {
    PENSLY_TRY_ASSIGN(auto value, args.lookup(key, false));
    auto out = read(*value);
    if (!out) return fail(argumentError(args.command(), key, out.error().message));
    return out;
}

template <class T>
Result<std::optional<T>> optional(const Args& args, std::string_view key,
                                  Result<T> (*read)(const json&)) {
    PENSLY_TRY_ASSIGN(auto value, args.lookup(key, true));
    // An absent or null key returns nullopt without calling the converter.
    if (!value) return std::optional<T>{};
    auto out = read(*value);
    if (!out) return fail(argumentError(args.command(), key, out.error().message));
    return std::optional<T>(std::move(*out));
}

// Never fails. It fits a plain JSON copy to the converter signature, so any and optAny can share
// the required and optional helpers.
Result<json> copyJson(const json& v) {
    return v;
}

} // namespace

Result<std::int32_t> Args::i32(std::string_view key) const {
    return required(*this, key, convert::i32);
}
Result<std::uint32_t> Args::u32(std::string_view key) const {
    return required(*this, key, convert::u32);
}
Result<std::int64_t> Args::i64(std::string_view key) const {
    return required(*this, key, convert::i64);
}
Result<std::uint64_t> Args::u64(std::string_view key) const {
    return required(*this, key, convert::u64);
}
Result<double> Args::f64(std::string_view key) const {
    return required(*this, key, convert::f64);
}
Result<bool> Args::boolean(std::string_view key) const {
    return required(*this, key, convert::boolean);
}
Result<std::string> Args::string(std::string_view key) const {
    return required(*this, key, convert::string);
}
Result<std::vector<std::string>> Args::strings(std::string_view key) const {
    return required(*this, key, convert::strings);
}
Result<std::vector<std::uint8_t>> Args::bytes(std::string_view key) const {
    return required(*this, key, convert::bytes);
}
Result<json> Args::any(std::string_view key) const {
    return required(*this, key, copyJson);
}
Result<std::uint32_t> Args::channelId(std::string_view key) const {
    return required(*this, key, convert::channelId);
}

Result<std::optional<std::int32_t>> Args::optI32(std::string_view key) const {
    return optional(*this, key, convert::i32);
}
Result<std::optional<std::uint32_t>> Args::optU32(std::string_view key) const {
    return optional(*this, key, convert::u32);
}
Result<std::optional<std::uint64_t>> Args::optU64(std::string_view key) const {
    return optional(*this, key, convert::u64);
}
Result<std::optional<bool>> Args::optBoolean(std::string_view key) const {
    return optional(*this, key, convert::boolean);
}
Result<std::optional<std::string>> Args::optString(std::string_view key) const {
    return optional(*this, key, convert::string);
}
Result<std::optional<json>> Args::optAny(std::string_view key) const {
    return optional(*this, key, copyJson);
}
Result<std::optional<std::uint32_t>> Args::optChannelId(std::string_view key) const {
    return optional(*this, key, convert::channelId);
}

} // namespace pensly::bridge
