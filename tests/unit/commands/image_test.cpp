// The image family: raw RGBA images in the caller's resource table, the size
// check (including sizes whose byte count overflows), and the refused
// decoders.
#include "commands/image_family.h"

#include "tests/unit/bridge/fake_host.h"

#include <gtest/gtest.h>

namespace pensly::commands {
namespace {

using bridge::testing::FakeHost;
using bridge::testing::invoke;
using nlohmann::json;

// Byte i holds i % 256, so 24 bytes run 0 to 23, which is what the rgba reply below must return.
json pixels(std::size_t bytes) {
    json out = json::array();
    for (std::size_t i = 0; i < bytes; ++i)
        out.push_back(i % 256);
    return out;
}

TEST(ImageFamily, NewKeepsTheImageInTheCallersTableAndAnswersSizeAndBytes) {
    FakeHost host;
    host.addWindow("aux");
    std::uint32_t next = 500;
    // The id generator starts at 500, so the first image gets id 500.
    bridge::Resources resources([&next] { return next++; });
    auto family = bridge::handlerOf(imageFamily(resources));

    auto made =
        invoke(family, host, "new", {{"rgba", pixels(2 * 3 * 4)}, {"width", 2}, {"height", 3}});
    ASSERT_EQ(made.text(), "ok 500");
    // The image is stored in the table of the calling webview, "main".
    EXPECT_EQ(resources.webview("main")->size(), 1u);

    EXPECT_EQ(invoke(family, host, "size", {{"rid", 500}}).text(), R"(ok {"width":2,"height":3})");
    auto bytes = invoke(family, host, "rgba", {{"rid", 500}});
    ASSERT_TRUE(bytes.reply);
    // rgba answers with raw bytes rather than JSON, so the bytes are compared directly.
    ASSERT_EQ(bytes.reply->kind, bridge::Reply::Kind::Raw);
    std::vector<std::uint8_t> expected(24);
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(bytes.reply->bytes, expected);

    // Another webview's table does not hold it; a closed id is gone.
    EXPECT_EQ(invoke(family, host, "size", {{"rid", 500}}, "aux").text(),
              R"(error "The resource id 500 is invalid.")");
    // close returns true because id 500 is present in main's table.
    ASSERT_TRUE(resources.webview("main")->close(500));
    EXPECT_EQ(invoke(family, host, "rgba", {{"rid", 500}}).text(),
              R"(error "The resource id 500 is invalid.")");
}

TEST(ImageFamily, SizeErrors) {
    FakeHost host;
    bridge::Resources resources;
    auto family = bridge::handlerOf(imageFamily(resources));
    struct Case {
        json args;
        std::string error;
    };
    // The byte count is width x height x 4, computed without wrapping. 2^31 x 2^31 x 4 = 2^64
    // would wrap to 0 and match an empty array, so it is reported as more than 2^64. 2^30 x
    // 4294967295 x 4 = 18446744069414584320 fits just below 2^64 = 18446744073709551616.
    const Case cases[] = {
        {{{"rgba", pixels(15)}, {"width", 2}, {"height", 2}},
         "image error: 15 bytes of RGBA data do not make a 2x2 image, which needs width x height "
         "x 4 = 16 bytes"},
        {{{"rgba", pixels(17)}, {"width", 2}, {"height", 2}},
         "image error: 17 bytes of RGBA data do not make a 2x2 image, which needs width x height "
         "x 4 = 16 bytes"},
        {{{"rgba", json::array()}, {"width", 0}, {"height", 5}},
         "image error: an image of 0x5 pixels has no pixels; width and height must be at least 1"},
        // 2^31 x 2^31 x 4 = 2^64: the byte count wraps to 0 in 64 bits.
        {{{"rgba", json::array()}, {"width", 2147483648u}, {"height", 2147483648u}},
         "image error: 0 bytes of RGBA data do not make a 2147483648x2147483648 image, which "
         "needs width x height x 4 = more than 2^64 bytes"},
        {{{"rgba", pixels(4)}, {"width", 4294967295u}, {"height", 4294967295u}},
         "image error: 4 bytes of RGBA data do not make a 4294967295x4294967295 image, which "
         "needs width x height x 4 = more than 2^64 bytes"},
        // Just below the 64-bit limit; 32-bit arithmetic would wrap to 0 here.
        {{{"rgba", json::array()}, {"width", 1073741824u}, {"height", 4294967295u}},
         "image error: 0 bytes of RGBA data do not make a 1073741824x4294967295 image, which "
         "needs width x height x 4 = 18446744069414584320 bytes"},
        {{{"rgba", pixels(4)}, {"width", 65536}, {"height", 65536}},
         "image error: 4 bytes of RGBA data do not make a 65536x65536 image, which needs width x "
         "height x 4 = 17179869184 bytes"},
        {{{"rgba", {1, 2, 256, 4}}, {"width", 1}, {"height", 1}},
         "invalid args `rgba` for command `new`: invalid value: integer `256`, expected u8"},
        {{{"rgba", pixels(4)}, {"width", -1}, {"height", 1}},
         "invalid args `width` for command `new`: invalid value: integer `-1`, expected u32"},
        {{{"rgba", pixels(4)}, {"width", 1}},
         "invalid args `height` for command `new`: command new missing required key height"},
    };
    // Each message is JSON-encoded to match the reply's "error <json>" form. The failure output
    // names the size that failed.
    for (const auto& c : cases)
        EXPECT_EQ(invoke(family, host, "new", c.args).text(), "error " + json(c.error).dump())
            << c.args["width"] << "x" << c.args["height"];
    // No failed call to new leaves anything in main's table.
    EXPECT_EQ(resources.webview("main")->size(), 0u);
}

TEST(ImageFamily, DecodersAreRefusedAndOtherResourcesAreNotImages) {
    FakeHost host;
    bridge::Resources resources;
    auto family = bridge::handlerOf(imageFamily(resources));
    // All three decoder calls get the same refusal whatever they are passed, even an empty
    // argument object.
    const std::string refused = "error " + json(std::string(kImageDecodingUnsupported)).dump();
    EXPECT_EQ(invoke(family, host, "from_bytes", {{"bytes", {137, 80, 78, 71}}}).text(), refused);
    EXPECT_EQ(invoke(family, host, "from_path", {{"path", "/tmp/icon.png"}}).text(), refused);
    EXPECT_EQ(invoke(family, host, "from_path", json::object()).text(), refused);

    // A resource of another type under a valid id is rejected with the same invalid-id message as
    // an unknown id.
    struct Other : bridge::Resource {};
    auto rid = resources.webview("main")->emplace<Other>().value();
    EXPECT_EQ(invoke(family, host, "size", {{"rid", rid}}).text(),
              "error " + json(bridge::invalidResourceId(rid)).dump());
    // decode is not in the family's table, so it is not handled at all.
    EXPECT_FALSE(invoke(family, host, "decode", json::object()).handled);
}

} // namespace
} // namespace pensly::commands
