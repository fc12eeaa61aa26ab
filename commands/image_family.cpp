/*
 * Builds raw RGBA images and serves them to the page from the calling webview's resource table.
 * imageFamily sends every registered command to serve. "new" checks the bytes through
 * makeRgbaImage, stores an ImageResource and replies with its id. "from_bytes" and "from_path" are
 * refused. "rgba" and "size" first resolve "rid" to a stored image, then reply with its bytes or
 * its dimensions.
 */
#include "commands/image_family.h"

#include "base/json_text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace pensly::commands {

Result<platform::RgbaImage> makeRgbaImage(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                          std::uint32_t height) {
    if (width == 0 || height == 0)
        return fail(fmt::format("image error: an image of {}x{} pixels has no pixels; width and "
                                "height must be at least 1",
                                width, height));
    // Both factors are below 2^32, so the pixel count fits in 64 bits; the
    // byte count may not.
    const std::uint64_t pixels = std::uint64_t{width} * height;
    // The first test stops pixels * 4 from wrapping, which a product near 2^64 would do. For
    // example, a 2x3 image needs 24 bytes, so 23 or 25 bytes fail here.
    if (pixels > std::numeric_limits<std::uint64_t>::max() / 4 ||
        pixels * 4 != static_cast<std::uint64_t>(rgba.size()))
        return fail(fmt::format("image error: {} bytes of RGBA data do not make a {}x{} image, "
                                "which needs width x height x 4 = {} bytes",
                                rgba.size(), width, height,
                                pixels > std::numeric_limits<std::uint64_t>::max() / 4
                                    ? std::string("more than 2^64")
                                    : std::to_string(pixels * 4)));
    // The buffer is moved into the image rather than copied.
    return platform::RgbaImage{width, height, std::move(rgba)};
}

namespace {

Result<std::shared_ptr<ImageResource>> imageOf(bridge::Resources& resources,
                                               const bridge::Invocation& call) {
    PENSLY_TRY_ASSIGN(auto rid, call.args().u32("rid"));
    // The id is resolved only in the table of the webview that sent the call.
    return resources.webview(call.webviewLabel)->get<ImageResource>(rid);
}

Result<bridge::Answer> serve(bridge::Resources& resources, const std::string& command,
                             const bridge::Invocation& call) {
    auto args = call.args();
    if (command == "new") {
        PENSLY_TRY_ASSIGN(auto rgba, args.bytes("rgba"));
        PENSLY_TRY_ASSIGN(auto width, args.u32("width"));
        PENSLY_TRY_ASSIGN(auto height, args.u32("height"));
        PENSLY_TRY_ASSIGN(auto image, makeRgbaImage(std::move(rgba), width, height));
        PENSLY_TRY_ASSIGN(auto rid, resources.webview(call.webviewLabel)
                                        ->add(std::make_shared<ImageResource>(std::move(image))));
        // The reply is the new resource id, which the page later passes back as "rid".
        return rid;
    }
    if (command == "from_bytes" || command == "from_path")
        return fail(std::string(kImageDecodingUnsupported));
    // Both remaining commands need a stored image, so a missing or unknown "rid" ends the call
    // here with the lookup's error.
    PENSLY_TRY_ASSIGN(auto image, imageOf(resources, call));
    const auto& data = image->image();
    if (command == "rgba") return bridge::Answer::raw(data.rgba);
    // Reached by "size". The ordered JSON keeps width before height in the reply.
    return nlohmann::ordered_json{{"width", data.width}, {"height", data.height}};
}

} // namespace

bridge::CommandFamily imageFamily(bridge::Resources& resources) {
    return {"image", bridge::servedBy({"new", "from_bytes", "from_path", "rgba", "size"},
                                      [&resources](bridge::Invocation& call) {
                                          // The command name is passed separately so serve can
                                          // branch on it without reading the invocation again.
                                          return serve(resources, call.command, call);
                                      })};
}

} // namespace pensly::commands
