#pragma once
// The "image" family: raw RGBA images that a page builds and keeps in its
// webview's resource table (menu icons take them). Encoded formats are not
// decoded in this build.
#include "base/result.h"
#include "bridge/dispatcher.h"
#include "bridge/resource_table.h"
#include "platform/types.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace pensly::commands {

// An image in a resource table.
class ImageResource final : public bridge::Resource {
public:
    explicit ImageResource(platform::RgbaImage image) : image_(std::move(image)) {}
    const platform::RgbaImage& image() const { return image_; }

private:
    platform::RgbaImage image_;
};

// The refusal of "from_bytes" and "from_path".
inline constexpr std::string_view kImageDecodingUnsupported =
    "image decoding is not supported in this build: PNG and ICO data cannot be read; create the "
    "image from raw RGBA bytes instead";

// Checks that `rgba` holds exactly width x height pixels of 4 bytes each
// (at least one pixel) and makes the image.
Result<platform::RgbaImage> makeRgbaImage(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                          std::uint32_t height);

bridge::CommandFamily imageFamily(bridge::Resources& resources);

} // namespace pensly::commands
