/*
 * Checks the scripts injected into webviews: the embedded injection order, how assemblePageScripts
 * joins, wraps and fills in the embedded texts for each setting, how values are rendered as JSON,
 * placeholder replacement, and header and hook names shared with the native side. inputs builds
 * the PageScriptInputs that assembly takes, for window main and webview main-view. The node test
 * writes the assembled scripts, plus the scripts a reply and a native channel produce, into a
 * temporary directory. It then runs the harness over them and turns its FAIL lines into failures.
 */
#include "bridge/callback_script.h"
#include "bridge/channel.h"
#include "bridge/page_scripts.h"
#include "fake_host.h"

#include <embedded/pensly_page_script_order.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pensly::bridge {
namespace {

namespace fs = std::filesystem;

// The key is rendered into the transport script and also written to key.txt.
constexpr std::string_view kKey = "Ab3.-:+=^!/*?&<>()[]";

// When rendering fails, the EXPECT reports it and an empty BridgeScripts is used, so assembly
// still runs.
PageScriptInputs inputs(std::vector<std::string> families = {"path"}, bool pageApi = true) {
    // page_protocol_harness.js expects the Linux name, whatever builds this.
    auto bridge = renderBridgeScripts(kKey, "linux");
    EXPECT_TRUE(bridge) << bridge.error().message;
    return {bridge.value_or(BridgeScripts{}), "main", "main-view", std::move(families), pageApi};
}

// The order pages rely on: the message handler is taken before any page
// code can replace it; the header and the transport come before everything
// that calls; the metadata before the runtime reads it; the runtime before
// the family scripts and the page API that use it; the path family's script
// before the page API's path member, which reads its separator.
TEST(PageScripts, TheListKeepsTheOrderPagesNeed) {
    using scripts::Form;
    using scripts::When;
    struct Expected {
        std::string_view file;
        Form form;
        When when;
        std::string_view family;
        bool package;
    };
    const Expected expected[] = {
        {"boot/transport.js", Form::OwnWorld, When::Always, "", false},
        {"boot/message_handler.js", Form::Alone, When::Always, "", false},
        {"boot/header.js", Form::Alone, When::Always, "", false},
        {"boot/bridge.js", Form::LaunchValues, When::Always, "", false},
        {"boot/metadata.js", Form::WebviewValues, When::Always, "", false},
        {"core/bundle_pattern.js", Form::SharedScope, When::Always, "", false},
        {"core/bundle_ipc.js", Form::SharedScope, When::Always, "", false},
        {"core/bundle_core.js", Form::SharedScope, When::Always, "", true},
        {"core/bundle_event.js", Form::SharedScope, When::Always, "", true},
        {"families/link_click.js", Form::OwnScope, When::Family, "shell", false},
        {"families/path_separators.js", Form::OwnScope, When::Family, "path", true},
        {"families/drag_region.js", Form::OwnScope, When::Family, "window", false},
        {"api/api_core.js", Form::Joined, When::PageApi, "", true},
        {"api/api_core_mocks.js", Form::Joined, When::PageApi, "", true},
        {"api/api_core_event.js", Form::Joined, When::PageApi, "", true},
        {"api/api_core_window.js", Form::Joined, When::PageApi, "", true},
        {"api/api_core_image.js", Form::Joined, When::PageApi, "", true},
        {"api/api_core_menu.js", Form::Joined, When::PageApi, "", true},
        {"api/api_core_path.js", Form::Joined, When::PageApi, "", true},
        {"api/api_core_tray.js", Form::Joined, When::PageApi, "", true},
        {"api/api_process.js", Form::Alone, When::PageApi, "", true},
        {"api/api_shell.js", Form::Alone, When::PageApi, "", true},
        {"api/api_updater.js", Form::Alone, When::PageApi, "", true},
    };
    // The lengths must agree first, because the loop indexes both lists.
    ASSERT_EQ(std::size(scripts::kInjectionOrder), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& got = scripts::kInjectionOrder[i];
        const auto& want = expected[i];
        EXPECT_EQ(got.file, want.file) << i;
        EXPECT_EQ(got.form, want.form) << want.file;
        EXPECT_EQ(got.when, want.when) << want.file;
        EXPECT_EQ(got.family, want.family) << want.file;
        EXPECT_EQ(got.package, want.package) << want.file;
        // Every entry needs embedded text; an empty file would inject nothing.
        EXPECT_FALSE(got.text().empty()) << want.file;
    }
}

// What a webview gets under each setting, spelled out from the embedded
// texts: the forms join, wrap and fill in exactly as pages expect.
TEST(PageScripts, AssembledPerSetting) {
    // The expected scripts are built by hand from the embedded texts. Alone scripts pass through
    // unchanged and each OwnScope family script gets its own function. The SharedScope bundles
    // share one strict function, and the Joined API parts become one script separated by newlines.
    auto bridge = renderBridgeScripts(kKey, "linux").value();
    const auto& bridgeScript = bridge.page;
    auto metadata = renderMetadataScript("main", "main-view").value();
    auto wrap = [](std::string_view text) {
        return "(function () { " + std::string(text) + " })();";
    };
    // The four bundles run inside one strict function, so they see each other's top-level names.
    // coreBundleScript must return exactly this text.
    const std::string core =
        "(function () {\n'use strict';\n" + std::string(scripts::bundle_pattern_js()) + "\n" +
        std::string(scripts::bundle_ipc_js()) + "\n" + std::string(scripts::bundle_core_js()) +
        "\n" + std::string(scripts::bundle_event_js()) + "\n})();\n";
    std::string apiObject(scripts::api_core_js());
    for (auto part :
         {scripts::api_core_mocks_js(), scripts::api_core_event_js(), scripts::api_core_window_js(),
          scripts::api_core_image_js(), scripts::api_core_menu_js(), scripts::api_core_path_js(),
          scripts::api_core_tray_js()})
        apiObject += "\n" + std::string(part);
    // boot is what every webview gets, even with no families and no page API. The transport is not
    // in it, because it goes to shellWorld.
    const std::vector<std::string> boot = {std::string(scripts::message_handler_js()),
                                           std::string(scripts::header_js()), bridgeScript,
                                           metadata, core};
    const std::vector<std::string> api = {apiObject, std::string(scripts::api_process_js()),
                                          std::string(scripts::api_shell_js()),
                                          std::string(scripts::api_updater_js())};
    auto concat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Among these names, only shell, path and window have family scripts. The expected order is
    // link_click, path_separators, drag_region, which follows the injection list, not this list's
    // alphabetical order.
    const std::vector<std::string> product = {"app",     "event",   "image",     "menu",
                                              "path",    "process", "resources", "shell",
                                              "updater", "webview", "window"};
    struct Case {
        std::string name;
        std::vector<std::string> families;
        bool pageApi;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"the product's families and the page API", product, true,
         concat(concat(boot, {wrap(scripts::link_click_js()), wrap(scripts::path_separators_js()),
                              wrap(scripts::drag_region_js())}),
                api)},
        {"the product's families without the page API", product, false,
         concat(boot, {wrap(scripts::link_click_js()), wrap(scripts::path_separators_js()),
                       wrap(scripts::drag_region_js())})},
        {"the window family only",
         {"window"},
         true,
         concat(concat(boot, {wrap(scripts::drag_region_js())}), api)},
        {"no families, no page API", {}, false, boot},
    };
    for (const auto& c : cases) {
        auto scripts = assemblePageScripts(inputs(c.families, c.pageApi));
        ASSERT_TRUE(scripts) << c.name << ": " << scripts.error().message;
        // In every setting, shellWorld holds just the transport script.
        EXPECT_EQ(scripts->shellWorld, std::vector<std::string>{bridge.transport}) << c.name;
        ASSERT_EQ(scripts->page.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_TRUE(scripts->page[i] == c.expected[i]) << c.name << ": script " << i;
    }
    EXPECT_EQ(coreBundleScript(), core);
}

TEST(PageScripts, ValuesGoInAsJson) {
    for (const char* os : {"linux", "macos"}) {
        auto bridge = renderBridgeScripts("k\"'\\</script>\xE2\x80\xA8", os);
        ASSERT_TRUE(bridge);
        EXPECT_NE(bridge->transport.find(R"({"key":"k\"'\\</script>\u2028","maxCall":16777216})"),
                  std::string::npos);
        EXPECT_NE(bridge->page.find(R"({"fetchCommand":"plugin:__pensly-channel__|fetch","os":")" +
                                    std::string(os) + "\"}"),
                  std::string::npos)
            << os;
        // The page's world never gets the key.
        EXPECT_EQ(bridge->page.find("</script>"), std::string::npos);
        EXPECT_EQ(bridge->transport.find("/*PENSLY_TRANSPORT_CONFIG*/"), std::string::npos);
        EXPECT_EQ(bridge->page.find("/*PENSLY_BRIDGE_CONFIG*/"), std::string::npos);
    }
    // Labels containing quotes land in currentWebview and currentWindow as JSON strings.
    auto metadata = renderMetadataScript("w\"1", "v'2");
    ASSERT_TRUE(metadata);
    EXPECT_NE(
        metadata->find(R"({"currentWebview":{"label":"v'2"},"currentWindow":{"label":"w\"1"}})"),
        std::string::npos);
}

// The marker must appear exactly once, followed by an object literal that is replaced together
// with the marker. A missing marker, a doubled marker, a marker before a non-object, or a marker
// before an unclosed object all fail.
TEST(PageScripts, PlaceholderMustBeThereOnce) {
    EXPECT_EQ(*replacePlaceholder("a(/*M*/ { x: '' });", "/*M*/", "{\"x\":1}"), "a({\"x\":1});");
    EXPECT_FALSE(replacePlaceholder("a();", "/*M*/", "{}"));
    EXPECT_FALSE(replacePlaceholder("/*M*/{}/*M*/{}", "/*M*/", "{}"));
    EXPECT_FALSE(replacePlaceholder("/*M*/ 1", "/*M*/", "{}"));
    EXPECT_FALSE(replacePlaceholder("/*M*/ { a: {", "/*M*/", "{}"));
}

TEST(PageScripts, NamesAgreeWithTheNativeSide) {
    // The transport spells these texts itself; a rename on one side only
    // would silently break every call.
    auto bridge = renderBridgeScripts(kKey);
    ASSERT_TRUE(bridge);
    for (auto name : {kCallbackHeader, kErrorHeader, kKeyHeader, kReplyStatusHeader, kKeyMember})
        EXPECT_NE(bridge->transport.find(name), std::string::npos) << name;
    EXPECT_NE(bridge->page.find(kSerializeHook), std::string::npos);
    EXPECT_NE(pageApiCoreScript().find(kSerializeHook), std::string::npos);
    EXPECT_NE(pageApiCoreScript().find(kChannelPrefix), std::string::npos);
    EXPECT_NE(coreBundleScript().find(kBridgeGlobal), std::string::npos);
}

// Binary mode writes the text byte for byte, with no newline translation.
void write(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Runs a command and returns its standard output and exit status.
std::pair<std::string, int> run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    // A failed popen gives no output and status -1.
    if (!pipe) return {"", -1};
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    // pclose returns the shell's wait status, so 0 means the command exited with code 0.
    int status = ::pclose(pipe);
    return {out, status};
}

// node counts as present when node --version exits with 0.
bool haveNode() {
    return run("node --version 2>/dev/null").second == 0;
}

// The page scripts run in node with stand-ins for fetch, the message handler
// and the console; a scripted page then checks the protocol from its side.
TEST(PageScriptsInNode, PageSideOfTheProtocol) {
    // A missing node fails the test rather than skipping it.
    if (!haveNode())
        FAIL() << "node is not installed (Debian package \"nodejs\"; scripts/setup installs it)";
    // The process id in the name keeps concurrent runs from sharing a directory.
    fs::path dir =
        fs::temp_directory_path() / ("pensly-page-scripts-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    auto scripts = assemblePageScripts(inputs());
    ASSERT_TRUE(scripts);
    // Each script file is named by its index, and the count is written beside it, so the files
    // keep the assembled order.
    for (std::size_t i = 0; i < scripts->shellWorld.size(); ++i)
        write(dir / ("world" + std::to_string(i) + ".js"), scripts->shellWorld[i]);
    write(dir / "world_count.txt", std::to_string(scripts->shellWorld.size()));
    for (std::size_t i = 0; i < scripts->page.size(); ++i)
        write(dir / ("script" + std::to_string(i) + ".js"), scripts->page[i]);
    write(dir / "count.txt", std::to_string(scripts->page.size()));
    write(dir / "key.txt", kKey);

    // A reply above the inline limit, full of characters that need escaping
    // inside a single-quoted literal.
    nlohmann::json big = nlohmann::json::object();
    big["text"] =
        std::string(6000, 'a') + "'quote' \\back\\slash\\' \"dq\" \xE2\x80\xA8 line\nbreak";
    big["list"] = nlohmann::json::array();
    for (int i = 0; i < 1000; ++i)
        big["list"].push_back(i);
    std::string bigText = big.dump(2); // pretty: line breaks between tokens
    // The big-reply case checks only what it should if the text is longer than kInlineReplyLimit.
    ASSERT_GT(bigText.size(), kInlineReplyLimit);
    write(dir / "big_reply.json", bigText);
    // Reply scripts for callback 7 with error id 99 and the big JSON text, and for callback 8 with
    // three raw bytes.
    write(dir / "big_reply.js", messageReplyScript(7, 99, Reply::ofJson(bigText)));
    write(dir / "small_reply.js", messageReplyScript(8, 99, Reply::ofRaw({1, 2, 255})));

    // What a native channel evaluates for 10 bytes, 9000 bytes (parked) and
    // 3 raw bytes, then its end record.
    testing::FakeHost host;
    auto queue = std::make_shared<ChannelDataQueue>();
    // The channel id is written to channel_id.txt beside the scripts.
    constexpr std::uint32_t kPlaceholderId = 4000000000u;
    {
        // Leaving this block destroys the channel, which produces the fourth script, its end
        // record.
        StreamChannel channel(kPlaceholderId, "main", host, queue);
        channel.send("123456789");
        // A JSON string of 8998 z characters dumps to 9000 bytes including its two quotes. That is
        // the parked size in the comment above.
        channel.sendJsonText(nlohmann::json(std::string(8998, 'z')).dump());
        channel.sendRaw({1, 2, 3});
    }
    nlohmann::json channelScripts = nlohmann::json::array();
    for (const auto& [label, script] : host.scripts())
        channelScripts.push_back(script);
    ASSERT_EQ(channelScripts.size(), 4u);
    write(dir / "channel_scripts.json", channelScripts.dump());
    write(dir / "channel_id.txt", std::to_string(kPlaceholderId));
    // Cuts out the value of the first Pensly-Channel-Id header in a script. 22 is the length of
    // the searched prefix, counting both quotes, the colon and the space.
    auto dataIdOf = [](const std::string& script) {
        auto at = script.find("\"Pensly-Channel-Id\": \"") + 22;
        return script.substr(at, script.find('"', at) - at);
    };
    // The second script is the one for the 9000-byte message, so it carries the data id of the
    // parked body.
    write(dir / "channel_data_id.txt", dataIdOf(channelScripts[1].get<std::string>()));

    // The same kinds of message queued in one turn of a busy main loop: one
    // evaluation, the parked ones sharing one fetch.
    host.clearScripts();
    // With the main thread deferred, the four sends wait and are evaluated together as one script.
    // Their parked parts come back from the queue as one byte body under the batch's data id.
    host.deferMainThread(true);
    std::vector<std::uint8_t> rawPart(1024);
    // Each byte is i * 7 truncated to eight bits, so the 1024 bytes are not all alike.
    for (std::size_t i = 0; i < rawPart.size(); ++i)
        rawPart[i] = static_cast<std::uint8_t>(i * 7);
    {
        StreamChannel channel(kPlaceholderId, "main", host, queue);
        channel.send("a");
        channel.sendRaw(rawPart);
        channel.sendJsonText(nlohmann::json(std::string(8998, 'y')).dump());
        channel.send("z");
    }
    host.runMainThread();
    ASSERT_EQ(host.scripts().size(), 1u);
    std::string batch = host.scripts()[0].second;
    write(dir / "batch_script.js", batch);
    // The shared body is taken back by the data id found in the batch script and written out as
    // the batch body.
    auto shared = queue->take("main", static_cast<std::uint32_t>(std::stoul(dataIdOf(batch))));
    ASSERT_TRUE(shared && std::holds_alternative<std::vector<std::uint8_t>>(*shared));
    const auto& sharedBytes = std::get<std::vector<std::uint8_t>>(*shared);
    write(dir / "batch_body.bin", std::string(sharedBytes.begin(), sharedBytes.end()));

    // JSON parts alone share one JSON array, which the page's fetch parses.
    host.clearScripts();
    {
        // With no raw parts, the shared body is a JSON text, and the batch script loops over
        // channel and index pairs. The vector of 5000 sevens dumps to 10001 bytes: 5000 digits,
        // 4999 commas and two brackets.
        StreamChannel channel(kPlaceholderId, "main", host, queue);
        channel.sendJsonText(nlohmann::json{{"n", std::string(9000, 'p')}}.dump());
        channel.send("between");
        channel.sendJsonText(nlohmann::json(std::vector<int>(5000, 7)).dump());
    }
    host.runMainThread();
    ASSERT_EQ(host.scripts().size(), 1u);
    std::string jsonBatch = host.scripts()[0].second;
    EXPECT_NE(jsonBatch.find("for (const [channel, index] of"), std::string::npos) << jsonBatch;
    write(dir / "json_batch_script.js", jsonBatch);
    auto jsonShared =
        queue->take("main", static_cast<std::uint32_t>(std::stoul(dataIdOf(jsonBatch))));
    ASSERT_TRUE(jsonShared && std::holds_alternative<std::string>(*jsonShared));
    write(dir / "json_batch_body.json", std::get<std::string>(*jsonShared));

    // The page side lives in page_protocol_harness.js beside this file. A hang
    // in the page scripts must fail the test, not stall the run.
    const fs::path harness =
        fs::path(PENSLY_SOURCE_DIR) / "tests" / "unit" / "bridge" / "page_protocol_harness.js";
    // perl's alarm: macOS has no timeout command.
    auto [output, status] = run("perl -e 'alarm shift; exec @ARGV or die' 120 node '" +
                                harness.string() + "' '" + dir.string() + "' 2>&1");
    // Setting PENSLY_KEEP_SCRIPT_DIR keeps the written files so they can be inspected. Otherwise
    // the directory is removed before the checks.
    if (!std::getenv("PENSLY_KEEP_SCRIPT_DIR")) fs::remove_all(dir);

    // The perl alarm survives the exec into node, so a hang ends with a nonzero status here. DONE
    // shows the harness reached its end, and each line starting with FAIL becomes its own failure.
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("DONE"), std::string::npos) << output;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("FAIL")) ADD_FAILURE() << line;
}

} // namespace
} // namespace pensly::bridge
