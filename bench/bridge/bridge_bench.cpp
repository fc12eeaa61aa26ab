// Bridge benchmark, in one WebKitGTK page: invoke round trips (small calls over
// the message handler, calls with a header over the custom scheme) against a
// bare fetch to an echo scheme (the transport's own limit), the same over the
// message-handler fallback, channel throughput for JSON and raw messages of
// 1 KiB, 64 KiB and 4 MiB against bare scheme transfers of the same bodies,
// and the ways a scheme reply can hand a large body to WebKit, against the
// way the shell used to. Prints figures and ratios. CHANNELS_ONLY=1 and
// CALLS_ONLY=1 run shorter sets (bench/README.md).
#include "bench/common/bench_host.h"
#include "bridge/dispatcher.h"
#include "bridge/page_scripts.h"
#include "bridge/transports.h"
#include "platform/gtk/post_reply.h"
#include "platform/gtk/scheme_reply.h"
#include "platform/gtk/user_scripts.h"
#include "platform/platform.h"

#include <embedded/pensly_page_scripts.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

using namespace pensly;
using pensly::bench::BenchHost;
using pensly::bench::BenchWebview;

namespace {

// The invoke key given to the bridge scripts and to the transports. The page's echoHeaders
// measurement sends this same string as its Pensly-Invoke-Key header, so all three must stay
// equal.
const char* kKey = "benchmarkbenchmark01";

// The page: runs every measurement and posts the figures to "bench".
const char* kPage = R"(<!doctype html><meta charset="utf-8"><script>
const core = window.__PENSLY__.core;
const fallback = location.pathname === '/fallback';
const progress = (what) => window.webkit.messageHandlers.progress.postMessage(what);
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
  if (location.pathname === '/channels') {
    // CHANNELS_ONLY=1: only 4 MiB JSON channel messages against bare
    // transfers, in more rounds (a quicker figure to compare changes by).
    const blob = (route, kind, size) => fetch(`bytes://localhost/${route}/${kind}/${size}`, {method: 'POST'})
      .then((r) => kind === 'json' ? r.json() : r.arrayBuffer());
    const s = {bare: 0, channel: 0};
    for (let round = 0; round < 8; round++) {
      const t0 = performance.now();
      for (let i = 0; i < 6; i++) await blob('product', 'json', 4194304);
      s.bare = Math.max(s.bare, 4194304 * 6 / 1048576 / ((performance.now() - t0) / 1000));
      s.channel = Math.max(s.channel, await stream(4194304, 6, false));
    }
    window.webkit.messageHandlers.bench.postMessage(JSON.stringify({channelsOnly: s}));
    return;
  }
  const N = 2000;
  if (location.pathname === '/calls') {
    // CALLS_ONLY=1: small calls against the bare echo in a page of their own,
    // before and after the fallback's page (whether the order matters), and
    // a message-handler round trip whose answer is the reply to the post
    // itself (no script evaluated for it), made in the shell's world: how
    // fast the transport under a small call could be.
    const probe = () => new Promise((resolve) => {
      document.addEventListener('bench:probed', (e) => resolve(e.detail), {once: true});
      document.dispatchEvent(new CustomEvent('bench:probe', {detail: N}));
    });
    const c = {echo: 0, small: 0, withReply: 0};
    for (let round = 0; round < 3; round++) {
      c.echo = Math.max(c.echo, await rate(N, (i) => fetch('echo://localhost/x', {method: 'POST',
          headers: {'Content-Type': 'application/json'}, body: JSON.stringify({n: i})}).then((r) => r.json())));
      c.small = Math.max(c.small, await rate(N, (i) => core.invoke('plugin:bench|echo', {n: i})));
      c.withReply = Math.max(c.withReply, await probe());
    }
    window.webkit.messageHandlers.bench.postMessage(JSON.stringify({callsOnly: c}));
    return;
  }
  if (!fallback) {
    // Alternate the two in rounds and keep each one's best, so that a busy
    // moment of the machine does not decide the ratio.
    out.echoScheme = 0;
    out.invokeSmall = 0;
    out.invokeScheme = 0;
    out.echoHeaders = 0;
    // A header of the caller's keeps a call on the scheme.
    const onScheme = {headers: {'Bench-Route': 'scheme'}};
    for (let round = 0; round < 3; round++) {
      out.echoScheme = Math.max(out.echoScheme, await rate(N, (i) => fetch('echo://localhost/x', {method: 'POST',
          headers: {'Content-Type': 'application/json'}, body: JSON.stringify({n: i})}).then((r) => r.json())));
      out.invokeSmall = Math.max(out.invokeSmall, await rate(N, (i) => core.invoke('plugin:bench|echo', {n: i})));
      out.invokeScheme = Math.max(out.invokeScheme, await rate(N, (i) => core.invoke('plugin:bench|echo', {n: i}, onScheme)));
      // The same echo carrying the headers a call and its reply carry, read
      // the way the bridge reads them: what the protocol itself costs.
      out.echoHeaders = Math.max(out.echoHeaders, await rate(N, (i) => fetch('echo://localhost/headers', {method: 'POST',
          headers: {'Content-Type': 'application/json', 'Pensly-Callback': '' + (i * 7919 + 1), 'Pensly-Error': '' + (i * 7919 + 2),
                    'Pensly-Invoke-Key': 'benchmarkbenchmark01'}, body: JSON.stringify({n: i})}).then((r) => {
            const ok = r.headers.get('Pensly-Response') === 'ok';
            const type = (r.headers.get('Content-Type') || '').split(';')[0].trim().toLowerCase();
            return ok && type === 'application/json' ? r.json() : r.text();
          })));
    }
    // The scheme's own limit for big bodies: 4 MiB up and back.
    const big = 'x'.repeat(4194304);
    let t = performance.now();
    for (let i = 0; i < 6; i++) await fetch('echo://localhost/x', {method: 'POST', body: big}).then((r) => r.text());
    out.echoBig = (6 * 2 * 4) / ((performance.now() - t) / 1000);

    progress('routes');
    // Ways of handing a 4 MiB reply body to WebKit, in alternating rounds.
    const blob = (route, kind, size) => fetch(`bytes://localhost/${route}/${kind}/${size}`, {method: 'POST'})
      .then((r) => kind === 'json' ? r.json() : r.arrayBuffer());
    const routes = ['old', 'product', 'chunks', 'nolength', 'counted'];
    out.routes = {};
    for (let round = 0; round < 3; round++)
      for (const route of routes) {
        progress(route);
        await blob(route, 'raw', 4194304);
        const t0 = performance.now();
        for (let i = 0; i < 6; i++) await blob(route, 'raw', 4194304);
        out.routes[route] = Math.max(out.routes[route] || 0, 6 * 4 / ((performance.now() - t0) / 1000));
      }

    // Where the time of one 4 MiB reply goes on the page's side.
    out.breakdown = {};
    for (const kind of ['raw', 'json']) {
      const b = {headers: Infinity, body: Infinity, parse: Infinity};
      for (let i = 0; i < 5; i++) {
        const t0 = performance.now();
        const r = await fetch(`bytes://localhost/product/${kind}/4194304`, {method: 'POST'});
        const t1 = performance.now();
        const body = kind === 'json' ? await r.text() : await r.arrayBuffer();
        const t2 = performance.now();
        if (kind === 'json') JSON.parse(body);
        const t3 = performance.now();
        b.headers = Math.min(b.headers, t1 - t0);
        b.body = Math.min(b.body, t2 - t1);
        b.parse = Math.min(b.parse, t3 - t2);
      }
      out.breakdown[kind] = b;
    }

    // Channels against bare transfers of the same bodies, alternating.
    out.streams = {};
    for (const [size, count] of [[1024, 2000], [65536, 200], [4194304, 6]])
      for (const raw of [false, true]) {
        const kind = raw ? 'raw' : 'json';
        const s = {bare: 0, channel: 0};
        progress(`streams ${kind} ${size}`);
        for (let round = 0; round < 2; round++) {
          const t0 = performance.now();
          for (let i = 0; i < count; i++) await blob('product', kind, size);
          s.bare = Math.max(s.bare, size * count / 1048576 / ((performance.now() - t0) / 1000));
          s.channel = Math.max(s.channel, await stream(size, count, raw));
        }
        out.streams[`${kind} ${size}`] = s;
      }
  } else {
    // A header name that fetch refuses fails the scheme once: from then on
    // every call of the page takes the message handler.
    await core.invoke('plugin:bench|echo', {}, {headers: {'bad name': 'x'}}).catch(() => {});
    out.invokeFallback = await rate(N, (i) => core.invoke('plugin:bench|echo', {n: i}));
  }
  window.webkit.messageHandlers.bench.postMessage(JSON.stringify(out));
})();
</script>)";

// Answers every pensly: path with kPage, which picks its measurement set from location.pathname:
// /channels, /calls, /fallback, or anything else for the full run.
void servePage(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    std::string html = kPage;
    if (path == "/fallback")
        // A policy that forbids the bridge scheme: every call falls back.
        html =
            "<meta http-equiv=\"Content-Security-Policy\" content=\"connect-src 'none'\">" + html;
    // The stream owns a g_strdup copy and frees it with g_free, since html is gone when this
    // returns. The request keeps its own reference to the stream, hence the unref.
    GInputStream* s =
        g_memory_input_stream_new_from_data(g_strdup(html.c_str()), (gssize)html.size(), g_free);
    webkit_uri_scheme_request_finish(request, s, (gint64)html.size(), "text/html");
    g_object_unref(s);
}

// Replies with the request body as it came, labelled application/json and open to any origin, so a
// fetch measures the scheme's round trip with nothing else in it.
void echo(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    std::string data;
    char buf[4096];
    gssize n;
    // The body stream can be null, in which case data stays empty.
    while (body && (n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr)) > 0)
        data.append(buf, (size_t)n);
    if (body) g_object_unref(body);
    GInputStream* s =
        g_memory_input_stream_new_from_data(g_strdup(data.c_str()), (gssize)data.size(), g_free);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, (gint64)data.size());
    webkit_uri_scheme_response_set_content_type(r, "application/json");
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Access-Control-Allow-Origin", "*");
    // Only the /headers path adds Pensly-Response: ok and exposes it. This lets the page read the
    // reply the way the bridge reads one of its own.
    if (std::string_view(webkit_uri_scheme_request_get_path(request)) == "/headers") {
        soup_message_headers_append(h, "Access-Control-Expose-Headers", "Pensly-Response");
        soup_message_headers_append(h, "Pensly-Response", "ok");
    }
    // The response and the request hold what they need afterwards, so both local references are
    // dropped.
    webkit_uri_scheme_response_set_http_headers(r, h);
    webkit_uri_scheme_request_finish_with_response(request, r);
    g_object_unref(r);
    g_object_unref(s);
}

// A reply body the page asks for: raw bytes, or a JSON string text.
std::vector<std::uint8_t> makeBody(const std::string& kind, std::size_t size) {
    // A raw body is size bytes, each 7.
    if (kind == "raw") return std::vector<std::uint8_t>(size, 7);
    // A JSON string of size - 2 'x' characters dumps to exactly size bytes with its two quotes:
    // 1024 gives 1022 'x's.
    std::string text = nlohmann::json(std::string(size - 2, 'x')).dump();
    return {text.begin(), text.end()};
}

// A memory stream that counts WebKit's reads of it.
struct ReadLog {
    // replies counts the counted-route replies made in blob; reads counts non-empty reads across
    // all of them.
    std::size_t replies = 0;
    std::size_t reads = 0;
    // These are the sizes WebKit asked for in a read (its buffer), not the bytes each read
    // returned.
    std::size_t smallest = SIZE_MAX, largest = 0;
    // Microseconds of the monotonic clock, added as each counted stream is finalized.
    gint64 span = 0; // first to last read of each reply, summed
};
// Written by the counted stream's read and finalize, and read only by onResult when it prints.
ReadLog readLog;

// A GInputStream subclass that forwards every read to inner and stamps its first and last
// non-empty reads. parent must stay the first member so the casts from GInputStream* and GObject*
// land on this struct.
struct CountedStream {
    GInputStream parent;
    GInputStream* inner;
    // 0 until the first non-empty read; countedRead tests first for that.
    gint64 first, last;
};
struct CountedStreamClass {
    GInputStreamClass parent;
};
GType counted_stream_get_type();
// The inner stream is an in-memory one, so this always reports data ready.
gboolean countedReadable(GPollableInputStream*) {
    return TRUE;
}
// The source fires on the next main-loop iteration through its zero-delay timeout child, or on
// cancellation through the cancellable's child. Each child is kept by the parent source, so the
// local references go.
GSource* countedSource(GPollableInputStream* stream, GCancellable* cancellable) {
    GSource* base = g_timeout_source_new(0);
    GSource* source = g_pollable_source_new(G_OBJECT(stream));
    g_source_add_child_source(source, base);
    g_source_unref(base);
    if (cancellable) {
        GSource* cancel = g_cancellable_source_new(cancellable);
        g_source_add_child_source(source, cancel);
        g_source_unref(cancel);
    }
    return source;
}
// Reads that return 0 at the end or -1 on error leave the log and the timestamps as they were.
gssize countedRead(GInputStream* stream, void* buffer, gsize count, GCancellable* c, GError** e) {
    auto* self = reinterpret_cast<CountedStream*>(stream);
    gssize n = g_input_stream_read(self->inner, buffer, count, c, e);
    if (n > 0) {
        gint64 now = g_get_monotonic_time();
        if (!self->first) self->first = now;
        self->last = now;
        ++readLog.reads;
        readLog.smallest = std::min(readLog.smallest, count);
        readLog.largest = std::max(readLog.largest, count);
    }
    return n;
}
// Takes the same path with no cancellable; the memory stream underneath answers at once.
gssize countedReadNonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** e) {
    return countedRead(G_INPUT_STREAM(stream), buffer, count, nullptr, e);
}
// Lets WebKit poll the stream and read it without blocking.
void countedPollableInit(GPollableInputStreamInterface* iface) {
    iface->is_readable = countedReadable;
    iface->create_source = countedSource;
    iface->read_nonblocking = countedReadNonblocking;
}
// Defines the GType, derived from GInputStream with the pollable interface, and
// counted_stream_parent_class, which finalize uses to chain up.
G_DEFINE_TYPE_WITH_CODE(CountedStream, counted_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, countedPollableInit))
void counted_stream_finalize(GObject* object) {
    // Adds this reply's first-to-last read span once the stream is destroyed; a stream never read
    // adds 0. The inner stream's reference, handed over in blob, is released here.
    auto* self = reinterpret_cast<CountedStream*>(object);
    readLog.span += self->last - self->first;
    g_object_unref(self->inner);
    G_OBJECT_CLASS(counted_stream_parent_class)->finalize(object);
}
// The blocking read is replaced too, so reads of both kinds are counted.
void counted_stream_class_init(CountedStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = counted_stream_finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = countedRead;
}
void counted_stream_init(CountedStream* self) {
    self->first = self->last = 0;
}

// The "bytes" scheme: /<route>/<kind>/<size> answers that many bytes by one of
// the ways WebKit can be handed a body.
void blob(WebKitURISchemeRequest* request, gpointer) {
    // A path such as "/product/raw/4194304", without its leading '/', splits into route, kind and
    // size. The limit of 3 keeps any further '/' in the size part.
    gchar** parts = g_strsplit(webkit_uri_scheme_request_get_path(request) + 1, "/", 3);
    std::string route = parts[0], kind = parts[1];
    std::size_t size = std::strtoull(parts[2], nullptr, 10);
    g_strfreev(parts);
    // Built once per kind and size and kept for the whole run, so every route starts from the same
    // ready body; an empty vector means not built yet.
    static std::map<std::pair<std::string, std::size_t>, std::vector<std::uint8_t>> cache;
    auto& cached = cache[{kind, size}];
    if (cached.empty()) cached = makeBody(kind, size);
    std::vector<std::uint8_t> body = cached; // as a handler makes its reply
    // Content-Type must stay the first header, because the non-product routes read it back as
    // headers[0].
    platform::SchemeResponse response{
        200,
        {{"Content-Type", kind == "raw" ? "application/octet-stream" : "application/json"},
         {"Access-Control-Allow-Origin", "*"}},
        std::move(body)};
    // The shell's own path for a scheme reply, measured against the ways below.
    if (route == "product") {
        platform::gtk::finishSchemeRequest(request, std::move(response));
        return;
    }
    GInputStream* stream = nullptr;
    gint64 length = static_cast<gint64>(response.body.size());
    if (route == "old" || route == "nolength" || route == "counted") {
        // What the shell did before: the body copied once more into the stream.
        GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
        stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        // -1 tells WebKit the length is unknown, the only difference from the old route.
        if (route == "nolength") length = -1;
        // The counted stream takes over the reference to the memory stream and drops it in
        // finalize.
        if (route == "counted") {
            auto* counted =
                static_cast<CountedStream*>(g_object_new(counted_stream_get_type(), nullptr));
            counted->inner = stream;
            ++readLog.replies;
            stream = G_INPUT_STREAM(counted);
        }
    } else { // "chunks": the body as many 64 KiB pieces
        stream = g_memory_input_stream_new();
        // A 4 MiB body gives 64 pieces, each another copy of its part.
        for (std::size_t at = 0; at < response.body.size(); at += 65536) {
            std::size_t n = std::min<std::size_t>(65536, response.body.size() - at);
            GBytes* piece = g_bytes_new(response.body.data() + at, n);
            g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), piece);
            g_bytes_unref(piece);
        }
    }
    // The response keeps its own reference to the stream.
    WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_content_type(reply, response.headers[0].second.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Every header, Content-Type included again, also goes into the HTTP headers.
    for (auto& [n, v] : response.headers)
        soup_message_headers_append(h, n.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(reply, h);
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
}

// The scheme handlers and signal callbacks are registered with no user data and reach everything
// through this global. Members are destroyed in reverse order, so transports goes before the
// dispatcher it was built on, the dispatcher before the host, and the host before the webview.
struct App {
    WebKitWebView* view = nullptr;
    std::unique_ptr<BenchWebview> webview;
    std::unique_ptr<BenchHost> host;
    std::unique_ptr<bridge::Dispatcher> dispatcher;
    std::unique_ptr<bridge::Transports> transports;
    // 0 on the first page. onResult moves it to 1 when it loads the fallback page, and a
    // CALLS_ONLY run reaches 2 on its second /calls page, where it quits.
    int stage = 0;
};
App app;

// Turns a WebKit request on the ipc scheme into a platform::SchemeRequest and serves it as window
// and webview "main", the labels the page scripts were given.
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
    // Keeps the request alive after this returns, because the body is read and the reply sent
    // later. The unref in the reply task on the main thread balances it.
    g_object_ref(request);
    // The body is read only when the transport calls this, in 64 KiB pieces on the stack.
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
    // Replies leave the way the shell's own webview sends them.
    auto respond = [request](platform::SchemeResponse response) {
        // A reply can come from a worker, as the stream command's do, so WebKit is touched only on
        // the main thread.
        app.host->runOnMainThread([request, response = std::move(response)]() mutable {
            platform::gtk::finishSchemeRequest(request, std::move(response));
            g_object_unref(request);
        });
    };
    app.transports->scheme.serve("main", "main", std::move(r), std::move(respond));
}

// Returns the call's JSON body unchanged; a body holding anything other than JSON makes std::get
// throw.
Result<bridge::Answer> echoCommand(bridge::Invocation& call) {
    return std::get<nlohmann::json>(call.request.body);
}

// Run on a worker, as the updater's download sends its progress.
Result<bridge::Answer> streamCommand(bridge::Invocation& call) {
    auto args = call.args();
    auto size = args.u32("size");
    auto count = args.u32("count");
    auto raw = args.boolean("raw");
    auto channel = call.channel("onEvent");
    // A missing or unreadable argument fails the call before anything is sent.
    if (!size || !count || !raw || !channel) return fail("bad arguments");
    // Made once per size, as the bare transfer's bodies are: each message
    // then costs what a command's ready body costs (one copy).
    static std::mutex made;
    // Guarded by made because spawned calls run on workers, and two can reach the same entry at
    // once.
    static std::map<std::pair<bool, std::uint32_t>, std::vector<std::uint8_t>> bodies;
    std::vector<std::uint8_t> body;
    {
        std::lock_guard lock(made);
        auto& cached = bodies[{*raw, *size}];
        if (cached.empty()) cached = makeBody(*raw ? "raw" : "json", *size);
        // Copied out under the lock, so the sends below work on a body of their own.
        body = cached;
    }
    // The JSON text is made once and sent count times.
    const std::string text(body.begin(), body.end());
    for (std::uint32_t i = 0; i < *count; ++i) {
        if (*raw)
            channel->sendRaw(body);
        else
            channel->sendJsonText(text);
    }
    // The page's stream() does not wait for this answer; it finishes on the count-th channel
    // message.
    return nullptr;
}

// Receives the figures the page posts to "bench" and chooses what runs next. The CHANNELS_ONLY
// figures end the run, the CALLS_ONLY pages go /calls, /fallback, /calls, and the full run goes
// from its first page to /fallback and ends there.
void onResult(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    auto out = nlohmann::json::parse(text);
    g_free(text);
    if (out.contains("channelsOnly")) {
        double bare = out["channelsOnly"]["bare"], channel = out["channelsOnly"]["channel"];
        // A ratio above 1 means the channel moves more megabytes per second than the bare
        // transfer.
        std::printf("channel, json 4194304 bytes per message: %.1f MB/s, bare scheme transfer of "
                    "the same bodies %.1f MB/s, ratio %.2f\n",
                    channel, bare, channel / bare);
        gtk_main_quit();
        return;
    }
    if (out.contains("callsOnly")) {
        double echo = out["callsOnly"]["echo"], small = out["callsOnly"]["small"],
               probe = out["callsOnly"]["withReply"];
        // Rates are per second, so echo / small is a call's time over a bare echo's: 10000 echoes
        // and 5000 calls a second give 2.00. Stage 0 prints as page 1 and stage 1 as page 3,
        // around the fallback's page 2.
        std::printf("page %d: invoke %.0f/s (a small call), bare echo fetch %.0f/s, time per call "
                    "ratio %.2f; message handler answered by its reply %.0f/s (ratio %.2f)\n",
                    app.stage == 0 ? 1 : 3, small, echo, echo / small, probe, echo / probe);
        ++app.stage;
        if (app.stage == 1)
            webkit_web_view_load_uri(app.view, "pensly://localhost/fallback");
        else
            gtk_main_quit();
        return;
    }
    // Only in a CALLS_ONLY run does the fallback page lead back to /calls; otherwise it reaches
    // the final branch below.
    if (out.contains("invokeFallback") && std::getenv("CALLS_ONLY")) {
        std::printf("page 2: invoke over the message-handler fallback %.0f/s\n",
                    out["invokeFallback"].get<double>());
        webkit_web_view_load_uri(app.view, "pensly://localhost/calls");
        return;
    }
    if (app.stage == 0) {
        double echo = out["echoScheme"], invoke = out["invokeScheme"], headers = out["echoHeaders"];
        double small = out["invokeSmall"];
        std::printf("round trips: invoke %.0f/s (a small call, over the message handler), "
                    "bare echo fetch %.0f/s, time per call ratio %.2f\n",
                    small, echo, echo / small);
        std::printf("  invoke over the custom scheme (a call with a header): %.0f/s, time per "
                    "call ratio %.2f\n",
                    invoke, echo / invoke);
        std::printf("  the echo with a call's headers: %.0f/s (%.2f the bare echo's time, "
                    "invoke %.2f of it)\n",
                    headers, echo / headers, headers / invoke);
        double big = out["echoBig"];
        std::printf("scheme transfer of 4 MiB bodies up and back (the older baseline): %.1f MB/s\n",
                    big);
        // The old route is the baseline every route's ratio is taken against, its own included at
        // 1.00.
        double before = out["routes"]["old"];
        for (auto& [name, rate] : out["routes"].items())
            std::printf("4 MiB raw reply, route %-8s: %.1f MB/s (%.2fx the old route)\n",
                        name.c_str(), rate.get<double>(), rate.get<double>() / before);
        // reads / replies is the average number of reads per reply, and span / 1000 / replies the
        // average milliseconds from first to last read. Three rounds of one warm-up and six timed
        // fetches make 21 counted replies.
        if (readLog.reads)
            std::printf("WebKit read the counted stream in %zu reads of %zu to %zu bytes over "
                        "%.1f ms per 4 MiB\n",
                        readLog.reads / readLog.replies, readLog.smallest, readLog.largest,
                        static_cast<double>(readLog.span) / 1000.0 /
                            static_cast<double>(readLog.replies));
        for (auto& [kind, b] : out["breakdown"].items())
            std::printf("4 MiB %s reply in the page: %.1f ms to the headers, %.1f ms reading "
                        "the body, %.1f ms parsing JSON\n",
                        kind.c_str(), b["headers"].get<double>(), b["body"].get<double>(),
                        b["parse"].get<double>());
        for (auto& [name, s] : out["streams"].items()) {
            double bare = s["bare"], channel = s["channel"];
            std::printf("channel, %s bytes per message: %.1f MB/s, bare scheme transfer of the "
                        "same bodies %.1f MB/s, ratio %.2f\n",
                        name.c_str(), channel, bare, channel / bare);
        }
        // The full run's second and last page is the fallback one.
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
    // ipc carries bridge calls, echo and bytes are the bare baselines, and pensly serves the page.
    webkit_web_context_register_uri_scheme(context, "ipc", ipc, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, "echo", echo, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, "bytes", blob, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, "pensly", servePage, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure and CORS-enabled so the page on pensly: can fetch the other schemes across origins;
    // echo and blob also answer with Access-Control-Allow-Origin: *.
    for (const char* scheme : {"ipc", "echo", "bytes", "pensly"}) {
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
    // The bridge scripts carry kKey, the key the transports are built with below.
    inputs.bridge = bridge::renderBridgeScripts(kKey).value();
    inputs.windowLabel = inputs.webviewLabel = "main";
    inputs.pageApi = true;
    auto scripts = bridge::assemblePageScripts(inputs).value();
    // These scripts go into the shell world; the page's own scripts go into the default world
    // further down and reach the bridge through window.__PENSLY__.core.
    platform::gtk::addUserScripts(content, scripts.shellWorld, platform::kShellWorld);
    // The answering end of the probe above, in the shell's world.
    platform::gtk::addUserScripts(content,
                                  {R"(document.addEventListener('bench:probe', async (event) => {
      const handler = window.webkit.messageHandlers.probe;
      const once = async (i) => {
        const text = await handler.postMessage(JSON.stringify({n: i}));
        document.dispatchEvent(new CustomEvent('bench:answer', {detail: {id: i, data: JSON.parse(text)}}));
      };
      for (let i = 0; i < 50; i++) await once(i);
      const t = performance.now();
      for (let i = 0; i < event.detail; i++) await once(i);
      document.dispatchEvent(new CustomEvent('bench:probed', {detail: event.detail / ((performance.now() - t) / 1000)}));
    });)"},
                                  platform::kShellWorld);
    // Answers each probe post with its parsed message serialized again, as the post's own reply,
    // without evaluating any script.
    g_signal_connect(content, "script-message-with-reply-received::probe",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                         gchar* text = jsc_value_to_string(value);
                         auto parsed = nlohmann::json::parse(text);
                         g_free(text);
                         JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value),
                                                                 parsed.dump().c_str());
                         webkit_script_message_reply_return_value(reply, answer);
                         g_object_unref(answer);
                         return TRUE;
                     }),
                     nullptr);
    // Registered in the shell world only. This is why the page asks for the probe through
    // bench:probe and bench:probed events on the document it shares with that world.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "probe",
                                                                           platform::kShellWorld);
    platform::gtk::addUserScripts(content, scripts.page);
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(onResult), nullptr);
    // Where a run is, for a reader waiting on a slow machine.
    g_signal_connect(
        content, "script-message-received::progress",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
            gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
            std::fprintf(stderr, "... %s\n", text);
            g_free(text);
        }),
        nullptr);
    // These two handlers are in the default world, where the page script posts its progress and
    // its results.
    webkit_user_content_manager_register_script_message_handler(content, "progress");
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    g_signal_connect(content, "script-message-with-reply-received::ipc",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                         // Settled as the shell's webview settles its posts.
                         auto settle = std::make_shared<platform::gtk::PostReply>(
                             reply, jsc_value_get_context(value));
                         // The message text is served with the view's current URI as the page's
                         // address. PostReply is shared so the answer callback can settle the post
                         // after this handler returns.
                         gchar* text = jsc_value_to_string(value);
                         app.transports->message.serve(
                             "main", "main", webkit_web_view_get_uri(app.view), text,
                             [settle](std::string answer) { settle->settle(std::move(answer)); });
                         g_free(text);
                         return TRUE;
                     }),
                     nullptr);
    // In the shell world, where the bridge's own scripts post their calls.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc",
                                                                           platform::kShellWorld);

    app.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
    // Built in dependency order: the host wraps the webview, the dispatcher uses the host, and the
    // transports use the dispatcher with kKey.
    app.webview = std::make_unique<BenchWebview>(app.view);
    app.host = std::make_unique<BenchHost>(*app.webview);
    app.dispatcher = std::make_unique<bridge::Dispatcher>(
        *app.host, std::move(grants),
        bridge::OriginRules{url::parse("https://pensly.app/").value(), {}});
    app.transports = std::make_unique<bridge::Transports>(*app.dispatcher, std::string(kKey));
    // echo answers inline; stream is wrapped by bridge::spawned, which runs it on the worker its
    // comment refers to.
    app.dispatcher->registerFamily(
        {"bench", {{"echo", echoCommand}, {"stream", bridge::spawned(streamCommand)}}});

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(app.view));
    gtk_widget_show_all(window);
    // CHANNELS_ONLY wins over CALLS_ONLY; any value, even an empty one, counts as set.
    webkit_web_view_load_uri(app.view, std::getenv("CHANNELS_ONLY") ? "pensly://localhost/channels"
                                       : std::getenv("CALLS_ONLY")  ? "pensly://localhost/calls"
                                                                    : "pensly://localhost/scheme");
    // Runs until onResult calls gtk_main_quit.
    gtk_main();
    return 0;
}
