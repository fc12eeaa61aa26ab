// Event bus benchmark: one page holding 1, 100 and 1000 listeners of one
// event; deliveries per second through the bus against the same number of
// bare script evaluations that call the same handlers directly.
#include "bench/common/bench_host.h"
#include "bridge/event_bus.h"
#include "bridge/page_scripts.h"
#include "platform/gtk/user_scripts.h"
#include "platform/platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace pensly;

namespace {

using Clock = std::chrono::steady_clock;

// The page's side of the benchmark. subscribe(n) registers n counting handlers through
// transformCallback and returns their ids. direct calls every handler in a plain loop, which is
// the bare comparison. report(target) polls every millisecond until count reaches target, then
// posts 'done' to the bench handler, which runs onDone. pageOnly's figure is milliseconds times
// 1e6 over emits times listeners: 40 ms for 2000 emits to 1000 listeners gives 20.0 ns.
const char* kPage = R"(<!doctype html><script>
window.count = 0;
window.handlers = [];
window.subscribe = (n) => {
  window.handlers = [];
  const ids = [];
  for (let i = 0; i < n; i++) {
    const f = () => { window.count++; };
    window.handlers.push(f);
    ids.push(window.__PENSLY_BRIDGE__.transformCallback(f));
  }
  return ids;
};
// The page's side alone, without the evaluation of one script per emit:
// the bus's pass over n listeners against the bare loop, best of rounds.
window.pageOnly = (emits) => {
  const deliver = window.__PENSLY_EVENTS__.deliverList;
  const ids = Object.keys(window.__internal_unstable_listeners_object_id__['bench://tick']).map(Number);
  deliver({event: 'bench://tick', payload: null}, -1, ids);
  let bus = Infinity, bare = Infinity;
  for (let round = 0; round < 7; round++) {
    let t = performance.now();
    for (let e = 0; e < emits; e++) deliver({event: 'bench://tick', payload: null}, -1);
    bus = Math.min(bus, performance.now() - t);
    t = performance.now();
    for (let e = 0; e < emits; e++) window.direct({event: 'bench://tick', payload: null, id: 0});
    bare = Math.min(bare, performance.now() - t);
  }
  return `page side only: ${(bus * 1e6 / emits / ids.length).toFixed(1)} ns per listener through the bus, ` +
    `${(bare * 1e6 / emits / ids.length).toFixed(1)} ns bare, ratio ${(bus / bare).toFixed(2)}`;
};
window.direct = (record) => { for (const f of window.handlers) f(record); };
window.report = (target) => {
  const poll = () => window.count >= target
      ? window.webkit.messageHandlers.bench.postMessage('done') : setTimeout(poll, 1);
  poll();
};
</script>)";

struct Run {
    std::size_t listeners;
    std::size_t emits;
};
// Listeners and emits per run; report waits for their product, for example 100 × 1000 = 100000
// handler calls.
const Run runs[] = {{1, 4000}, {100, 1000}, {1000, 1000}};

// Each run alternates rounds of the two ways and keeps each one's best, so
// that a busy moment of the machine does not decide the ratio.
constexpr int kRounds = 5;

// Shared by every GLib callback. run indexes runs, round counts finished bus-then-bare pairs, and
// throughBus picks the way the current round uses.
struct State {
    WebKitWebView* view = nullptr;
    std::unique_ptr<bench::BenchWebview> webview;
    std::unique_ptr<bench::BenchHost> host;
    std::unique_ptr<bridge::EventBus> bus;
    std::size_t run = 0;
    int round = 0;
    bool throughBus = true;
    Clock::time_point started;
    double busRate = 0;
    double directRate = 0;
};
// Global because every callback is registered with null user data.
State state;

// A length of -1 makes WebKit read up to the terminating null. done, if given, runs on completion.
void evaluate(const std::string& script, GAsyncReadyCallback done = nullptr) {
    webkit_web_view_evaluate_javascript(state.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        done, nullptr);
}

void startRun();
// The defaulted parameters let startRound be called directly and also serve as a
// GAsyncReadyCallback.
void startRound(GObject* = nullptr, GAsyncResult* = nullptr, gpointer = nullptr);

// Receives the array that subscribe returned. It builds a fresh bus for each run, replacing the
// last one; that bus knows only the "main" window. For each handler id it allocates a listener id,
// injects the page-side listen script, and records the same subscription in the bus.
void subscribed(GObject* view, GAsyncResult* result, gpointer) {
    JSCValue* ids =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    const Run& r = runs[state.run];
    state.bus = std::make_unique<bridge::EventBus>(*state.host,
                                                   [] { return std::vector<std::string>{"main"}; });
    for (std::size_t i = 0; i < r.listeners; ++i) {
        JSCValue* id = jsc_value_object_get_property_at_index(ids, static_cast<guint>(i));
        // The ids come back as JavaScript numbers, so they are read as doubles and narrowed.
        auto handler = static_cast<std::uint32_t>(jsc_value_to_double(id));
        g_object_unref(id);
        auto listener = state.bus->nextListenerId();
        bridge::EventAddress any;
        evaluate(bridge::listenScript("bench://tick", any, listener, handler));
        state.bus->subscribe("main", "bench://tick", any, listener);
    }
    g_object_unref(ids);
    // Each run starts with the bus way and zero bests.
    state.round = 0;
    state.throughBus = true;
    state.busRate = state.directRate = 0;
    // Evaluations run in order: the rounds start once every listener is in.
    evaluate("0", startRound);
}

void startRound(GObject*, GAsyncResult*, gpointer) {
    const Run& r = runs[state.run];
    // Queued before any emit, so the count reset and the poller run ahead of every delivery in
    // evaluation order.
    evaluate("window.count = 0; window.report(" + std::to_string(r.listeners * r.emits) + ");");
    // The clock starts here, after the reset is queued, and stops in onDone. The loop below only
    // queues work; the page runs it afterwards.
    state.started = Clock::now();
    for (std::size_t e = 0; e < r.emits; ++e) {
        if (state.throughBus)
            (void)state.bus->emit("bench://tick", nullptr);
        else
            state.host->evaluateScript(
                "main", "window.direct({event: 'bench://tick', payload: null, id: 0});");
    }
}

// Converts elapsed time into deliveries per second, for example 1000 × 1000 deliveries in 2 s
// gives 500000/s, and keeps the best per way.
void onDone(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    const Run& r = runs[state.run];
    double seconds = std::chrono::duration<double>(Clock::now() - state.started).count();
    double rate = static_cast<double>(r.listeners * r.emits) / seconds;
    double& best = state.throughBus ? state.busRate : state.directRate;
    best = std::max(best, rate);
    state.throughBus = !state.throughBus;
    // round advances only after a bare round flips throughBus back to true, so kRounds = 5 means
    // ten timed rounds per run.
    if (state.throughBus) ++state.round;
    if (state.round < kRounds) {
        startRound();
        return;
    }
    // The ratio is bare over bus, so a value below 1 means the bus delivers more slowly.
    std::printf("%4zu listeners: %9.0f deliveries/s through the bus, %9.0f/s by bare evaluation, "
                "ratio %.2f\n",
                r.listeners, state.busRate, state.directRate, state.directRate / state.busRate);
    // After the last run, pageOnly measures 2000 emits against the listeners still subscribed from
    // that run, prints its line, and quits the loop.
    if (++state.run == std::size(runs)) {
        webkit_web_view_evaluate_javascript(
            state.view, "window.pageOnly(2000)", -1, nullptr, nullptr, nullptr,
            +[](GObject* view, GAsyncResult* result, gpointer) {
                JSCValue* text = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, nullptr);
                if (text) {
                    char* line = jsc_value_to_string(text);
                    // Labelled with the last run's listener count, because those subscriptions are
                    // still in place.
                    std::printf("%4zu listeners, %s\n", runs[std::size(runs) - 1].listeners, line);
                    g_free(line);
                    g_object_unref(text);
                }
                gtk_main_quit();
            },
            nullptr);
        return;
    }
    startRun();
}

void startRun() {
    evaluate("window.subscribe(" + std::to_string(runs[state.run].listeners) + ")", subscribed);
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    bridge::PageScriptInputs inputs;
    // .value() is taken on both results, so a failed render or assembly stops the benchmark before
    // any window exists.
    inputs.bridge = bridge::renderBridgeScripts("benchmarkbenchmark01").value();
    inputs.windowLabel = inputs.webviewLabel = "main";
    auto scripts = bridge::assemblePageScripts(inputs).value();
    // The bridge scripts go into the shell world and the page scripts into the default world,
    // before the view that uses this manager is created.
    platform::gtk::addUserScripts(content, scripts.shellWorld, platform::kShellWorld);
    platform::gtk::addUserScripts(content, scripts.page);
    // The bench script message is wired to onDone before the handler is registered and before the
    // page loads.
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(onDone), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    state.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    state.webview = std::make_unique<bench::BenchWebview>(state.view);
    state.host = std::make_unique<bench::BenchHost>(*state.webview);
    g_signal_connect(state.view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         // Only the finished load event starts the first run; earlier load events
                         // are ignored.
                         if (event == WEBKIT_LOAD_FINISHED) startRun();
                     }),
                     nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state.view));
    gtk_widget_show_all(window);
    webkit_web_view_load_html(state.view, kPage, "http://localhost/");
    gtk_main();
    return 0;
}
