#pragma once
// Plain geometry and request types shared by the windowing layer and the
// portable code.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pensly::platform {

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

struct PixelPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PixelPosition&) const = default;
};

struct PointerPosition {
    double x = 0;
    double y = 0;
};

struct Monitor {
    std::optional<std::string> name;
    PixelSize size;
    PixelPosition position;
    PixelPosition workAreaPosition;
    PixelSize workAreaSize;
    double scaleFactor = 1.0;
    // Bounds in logical points, for point-in-monitor queries.
    double logicalX = 0, logicalY = 0, logicalWidth = 0, logicalHeight = 0;
};

enum class Theme { Light, Dark };

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request to a custom URL scheme. The body is read lazily, so a handler
// can refuse a request from its headers alone without ever touching the body.
struct SchemeRequest {
    std::string method;
    std::string uri;
    Headers headers;
    std::function<std::vector<std::uint8_t>()> readBody;
};

struct SchemeResponse {
    int status = 200;
    Headers headers;
    std::vector<std::uint8_t> body;
};

// Completes a scheme request; callable once, from any thread.
using SchemeResponder = std::function<void(SchemeResponse)>;
// Settles a message posted to the shell world's handler with a text.
using MessageAnswer = std::function<void(std::string answer)>;

struct DragEvent {
    enum class Kind { Enter, Over, Drop, Leave } kind = Kind::Enter;
    std::vector<std::string> paths;
    PixelPosition position;
};

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

} // namespace pensly::platform
