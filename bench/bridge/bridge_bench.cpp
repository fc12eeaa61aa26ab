// Bridge benchmark, in one WebKitGTK page: invoke round trips against a bare
// fetch to an echo scheme (the transport's own limit), the same over the
// message-handler fallback, and channel throughput for JSON and raw
// messages of 1 KiB, 64 KiB and 4 MiB. Prints figures and ratios.
#include "bench/common/bench_host.h"
#include "bridge/dispatcher.h"
#include "bridge/page_scripts.h"

#include <embedded/pensly_page_scripts.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

using namespace pensly;
using pensly::bench::BenchHost;
using pensly::bench::BenchWebview;

namespace {

const char* kKey = "benchmarkbenchmark01";

// The page: runs every measurement and posts the figures to "bench".
const char* kPage = R"(<!doctype html><meta charset="utf-8"><script>
const core = window.__PENSLY__.core;
const fallback = location.pathname === '/fallback';
async function rate(n, call) {
  for (let i = 0; i < 50; i++) await call(i);
  const t = performance.now();
  for (let i = 0; i < n; i++) await call(i);
  return n / ((performance.now() - t) / 1000);
}
async function stream(size, count, raw) {
  return new Promise((resolve) => {
    const t = performance.now();
    let got = 0;
    const ch = new core.Channel((m) => { got++; if (got === count) {
      resolve(size * count / 1048576 / ((performance.now() - t) / 1000)); } });
    core.invoke('plugin:bench|stream', {size, count, raw, onEvent: ch});
  });
}
(async () => {
  const out = {};
  const N = 2000;
  if (!fallback) {
    // Alternate the two in rounds and keep each one's best, so that a busy
    // moment of the machine does not decide the ratio.
    out.echoScheme = 0;
    out.invokeScheme = 0;
    for (let round = 0; round < 3; round++) {
      out.echoScheme = Math.max(out.echoScheme, await rate(N, (i) => fetch('echo://localhost/x', {method: 'POST',
          headers: {'Content-Type': 'application/json'}, body: JSON.stringify({n: i})}).then((r) => r.json())));
      out.invokeScheme = Math.max(out.invokeScheme, await rate(N, (i) => core.invoke('plugin:bench|echo', {n: i})));
    }
    // The scheme's own limit for big bodies: 4 MiB up and back.
    const big = 'x'.repeat(4194304);
    const t = performance.now();
    for (let i = 0; i < 6; i++) await fetch('echo://localhost/x', {method: 'POST', body: big}).then((r) => r.text());
    out.echoBig = (6 * 2 * 4) / ((performance.now() - t) / 1000);
    out.streams = {};
    for (const [size, count] of [[1024, 2000], [65536, 200], [4194304, 6]])
      for (const raw of [false, true])
        out.streams[`${raw ? 'raw' : 'json'} ${size}`] = await stream(size, count, raw);
  } else {
    out.invokeFallback = await rate(N, (i) => core.invoke('plugin:bench|echo', {n: i}));
  }
  window.webkit.messageHandlers.bench.postMessage(JSON.stringify(out));
})();
</script>)";

void servePage(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    std::string html = kPage;
    if (path == "/fallback")
        // A policy that forbids the bridge scheme: every call falls back.
        html =
            "<meta http-equiv=\"Content-Security-Policy\" content=\"connect-src 'none'\">" + html;
    GInputStream* s =
        g_memory_input_stream_new_from_data(g_strdup(html.c_str()), (gssize)html.size(), g_free);
    webkit_uri_scheme_request_finish(request, s, (gint64)html.size(), "text/html");
    g_object_unref(s);
}

void echo(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    std::string data;
    char buf[4096];
    gssize n;
    while (body && (n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr)) > 0)
        data.append(buf, (size_t)n);
    if (body) g_object_unref(body);
    GInputStream* s =
        g_memory_input_stream_new_from_data(g_strdup(data.c_str()), (gssize)data.size(), g_free);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, (gint64)data.size());
    webkit_uri_scheme_response_set_content_type(r, "application/json");
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(r, h);
    webkit_uri_scheme_request_finish_with_response(request, r);
    g_object_unref(r);
    g_object_unref(s);
}

struct App {
    WebKitWebView* view = nullptr;
    std::unique_ptr<BenchWebview> webview;
    std::unique_ptr<BenchHost> host;
    std::unique_ptr<bridge::Dispatcher> dispatcher;
    int stage = 0;
};
App app;

void ipc(WebKitURISchemeRequest* request, gpointer) {
    platform::SchemeRequest r;
    r.method = webkit_uri_scheme_request_get_http_method(request);
    r.uri = webkit_uri_scheme_request_get_uri(request);
    soup_message_headers_foreach(
        webkit_uri_scheme_request_get_http_headers(request),
        [](const char* n, const char* v, gpointer out) {
            static_cast<platform::Headers*>(out)->emplace_back(n, v);
        },
        &r.headers);
    g_object_ref(request);
    r.readBody = [request] {
        std::vector<std::uint8_t> out;
        GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
        std::uint8_t buf[65536];
        gssize n;
        while (body && (n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr)) > 0)
            out.insert(out.end(), buf, buf + n);
        if (body) g_object_unref(body);
        return out;
    };
    auto respond = [request](platform::SchemeResponse response) {
        app.host->runOnMainThread([request, response = std::move(response)] {
            GBytes* b = g_bytes_new(response.body.data(), response.body.size());
            GInputStream* s = g_memory_input_stream_new_from_bytes(b);
            g_bytes_unref(b);
            WebKitURISchemeResponse* reply =
                webkit_uri_scheme_response_new(s, (gint64)response.body.size());
            webkit_uri_scheme_response_set_status(reply, (guint)response.status, nullptr);
            SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            for (auto& [n, v] : response.headers) {
                if (n == "Content-Type")
                    webkit_uri_scheme_response_set_content_type(reply, v.c_str());
                soup_message_headers_append(h, n.c_str(), v.c_str());
            }
            webkit_uri_scheme_response_set_http_headers(reply, h);
            webkit_uri_scheme_request_finish_with_response(request, reply);
            g_object_unref(reply);
            g_object_unref(s);
            g_object_unref(request);
        });
    };
    app.dispatcher->handleScheme("main", "main", std::move(r), std::move(respond));
}

bool benchCommands(const std::string& command, bridge::Invocation& call) {
    if (command == "echo") {
        call.resolve(std::get<nlohmann::json>(call.request.body));
        return true;
    }
    if (command != "stream") return false;
    call.host->spawn([call]() mutable {
        auto args = call.args();
        auto size = args.u32("size");
        auto count = args.u32("count");
        auto raw = args.boolean("raw");
        auto channel = call.channel("onEvent");
        if (!size || !count || !raw || !channel) return call.reject("bad arguments");
        std::string text = nlohmann::json(std::string(*size - 2, 'x')).dump();
        std::vector<std::uint8_t> bytes(*size, 7);
        for (std::uint32_t i = 0; i < *count; ++i) {
            if (*raw)
                channel->sendRaw(bytes);
            else
                channel->sendJsonText(text);
        }
        call.resolve(nullptr);
    });
    return true;
}

void onResult(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    auto out = nlohmann::json::parse(text);
    g_free(text);
    if (app.stage == 0) {
        double echo = out["echoScheme"], invoke = out["invokeScheme"];
        std::printf("round trips, custom scheme: invoke %.0f/s, bare echo fetch %.0f/s, "
                    "time per call ratio %.2f\n",
                    invoke, echo, echo / invoke);
        double big = out["echoBig"];
        std::printf("scheme transfer of 4 MiB bodies (baseline): %.1f MB/s\n", big);
        for (auto& [name, rate] : out["streams"].items())
            std::printf(
                "channel throughput, %s bytes per message: %.1f MB/s (%.2f of the baseline)\n",
                name.c_str(), rate.get<double>(), rate.get<double>() / big);
        app.stage = 1;
        webkit_web_view_load_uri(app.view, "pensly://localhost/fallback");
    } else {
        std::printf("round trips, message-handler fallback: invoke %.0f/s\n",
                    out["invokeFallback"].get<double>());
        gtk_main_quit();
    }
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "ipc", ipc, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, "echo", echo, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, "pensly", servePage, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const char* scheme : {"ipc", "echo", "pensly"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }

    // A grant table that opens the two benchmark commands to own content.
    nlohmann::json manifest = {
        {"identifier", "bench"},
        {"plugin", "bench"},
        {"commands", {"echo", "stream"}},
        {"sets", {{"default", {{"permissions", {"allow-echo", "allow-stream"}}}}}}};
    auto catalogue = bridge::PermissionCatalogue::fromManifests({manifest}).value();
    auto capability = bridge::parseCapability({{"identifier", "bench"},
                                               {"local", true},
                                               {"windows", {"main"}},
                                               {"permissions", {"bench:default"}}},
                                              "https://pensly.app")
                          .value();
    auto grants = bridge::CommandGrantTable::build({capability}, catalogue).value();

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    bridge::PageScriptInputs inputs;
    inputs.bridgeScript = bridge::renderBridgeScript(kKey).value();
    inputs.windowLabel = inputs.webviewLabel = "main";
    inputs.pageApiScripts = {bridge::pageApiCoreScript()};
    bench::addUserScripts(content, bridge::assemblePageScripts(inputs).value());
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(onResult), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    g_signal_connect(
        content, "script-message-received::ipc",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
            gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
            app.dispatcher->handleMessage("main", "main", webkit_web_view_get_uri(app.view), text);
            g_free(text);
        }),
        nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "ipc");

    app.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
    app.webview = std::make_unique<BenchWebview>(app.view);
    app.host = std::make_unique<BenchHost>(*app.webview);
    app.dispatcher = std::make_unique<bridge::Dispatcher>(
        *app.host, kKey, std::move(grants),
        bridge::OriginRules{url::parse("https://pensly.app/").value(), {}});
    app.dispatcher->registerPlugin("bench", benchCommands);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(app.view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(app.view, "pensly://localhost/scheme");
    gtk_main();
    return 0;
}
