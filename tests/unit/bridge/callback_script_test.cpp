/*
 * Checks the builders that turn a Reply into a JavaScript call of kRunCallback, plus
 * byteArrayJson. Success goes to the first id and errors to the second. messageReplyScript inlines
 * JSON up to kInlineReplyLimit characters and passes longer objects and arrays to JSON.parse as a
 * single-quoted literal. smallReplyScript parses objects and arrays at any size and hands raw
 * bytes over as an ArrayBuffer.
 */
#include "bridge/callback_script.h"

#include "bridge/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pensly::bridge {
namespace {

std::string runCallback(std::uint32_t id, std::string_view value) {
    return std::string(kRunCallback) + "(" + std::to_string(id) + ", " + std::string(value) + ")";
}

TEST(CallbackScript, InlineOrThroughJsonParse) {
    // The brackets plus limit minus 2 ones make exactly kInlineReplyLimit characters, while
    // overLimit is one longer. With a limit of 100, 98 ones give 100 characters and stay inline,
    // and 99 ones give 101 and are parsed.
    const std::string atLimit = "[" + std::string(kInlineReplyLimit - 2, '1') + "]";
    const std::string overLimit = "[" + std::string(kInlineReplyLimit - 1, '1') + "]";
    // A string far over the limit stays a literal.
    const std::string longString = "\"" + std::string(kInlineReplyLimit + 10, 'a') + "\"";
    EXPECT_EQ(messageReplyScript(5, 6, Reply::ofJson(atLimit)), runCallback(5, atLimit));
    EXPECT_EQ(messageReplyScript(5, 6, Reply::ofJson(overLimit)),
              runCallback(5, "JSON.parse('" + overLimit + "')"));
    // Only objects and arrays go through the parser.
    EXPECT_EQ(messageReplyScript(5, 6, Reply::ofJson(longString)), runCallback(5, longString));
    EXPECT_EQ(messageReplyScript(5, 6, Reply::ofError("no")), runCallback(6, "\"no\""));
    // Here raw bytes become a plain number array, unlike the ArrayBuffer smallReplyScript makes.
    EXPECT_EQ(messageReplyScript(5, 6, Reply::ofRaw({0, 7, 255})), runCallback(5, "[0,7,255]"));
    // Empty JSON text stands for no value and becomes null.
    EXPECT_EQ(messageReplyScript(5, 6, Reply::ofJson("")), runCallback(5, "null"));

    // The payload is over the limit and holds a single quote, escaped quotes, backslashes, a real
    // newline and the bytes E2 80 A8.
    std::string tricky = "{\"s\":\"it's a \\\"back\\\\slash\\\"\",\n\"pad\":\"" +
                         std::string(kInlineReplyLimit, 'p') + "\",\"sep\":\"\xE2\x80\xA8\"}";
    std::string script = messageReplyScript(1, 2, Reply::ofJson(tricky));
    // Inside the single-quoted literal, ' becomes \', every backslash is doubled, and the real
    // newline becomes the escape \n.
    EXPECT_NE(script.find(R"(JSON.parse('{"s":"it\'s a \\"back\\\\slash\\"",\n"pad")"),
              std::string::npos)
        << script.substr(0, 120);
    EXPECT_NE(script.find("\"sep\":\"\\u2028\"}')"), std::string::npos);
}

TEST(CallbackScript, SmallCallsGetTheSchemeValues) {
    // Objects and arrays go through JSON.parse at any size: a literal would
    // make a "__proto__" member the prototype.
    const std::string proto = R"({"__proto__":{"it's":1}})";
    EXPECT_EQ(smallReplyScript(5, 6, Reply::ofJson(proto)),
              runCallback(5, R"(JSON.parse('{"__proto__":{"it\'s":1}}'))"));
    EXPECT_EQ(smallReplyScript(5, 6, Reply::ofJson("[1]")), runCallback(5, "JSON.parse('[1]')"));
    EXPECT_EQ(smallReplyScript(5, 6, Reply::ofJson("\"a\"")), runCallback(5, "\"a\""));
    EXPECT_EQ(smallReplyScript(5, 6, Reply::ofJson("")), runCallback(5, "null"));
    EXPECT_EQ(smallReplyScript(5, 6, Reply::ofError("no")), runCallback(6, "\"no\""));
    // Error objects are parsed too, and go to the error id.
    EXPECT_EQ(smallReplyScript(5, 6, Reply::ofErrorJson(R"({"code":1})")),
              runCallback(6, R"(JSON.parse('{"code":1}'))"));
    // Raw bodies reach the page as an ArrayBuffer, as a scheme reply's do.
    EXPECT_EQ(smallReplyScript(5, 6, Reply::ofRaw({0, 7, 255})),
              runCallback(5, "new Uint8Array([0,7,255]).buffer"));
}

TEST(CallbackScript, ByteArrays) {
    // Decimal values joined by commas with no spaces; an empty input gives "[]".
    EXPECT_EQ(byteArrayJson({}), "[]");
    EXPECT_EQ(byteArrayJson({1}), "[1]");
    EXPECT_EQ(byteArrayJson({255, 0, 16}), "[255,0,16]");
}

} // namespace
} // namespace pensly::bridge
