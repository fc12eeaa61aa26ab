"""The event bus and the native menu, in a real WebKitGTK window."""
import time
import unittest

from harness import REPORT_JS, ShellTestCase, X11

LISTENERS = REPORT_JS + """
<script>
const ev = window.__PENSLY__.event;
const seen = {a: 0, b: 0};
(async () => {
  const stopA = await ev.listen('pensly://new-note', (e) => {
    seen.a++; report('a', {payload: e.payload, event: e.event, count: seen.a}); });
  await ev.listen('pensly://new-note', (e) => { seen.b++; report('b', seen.b); });
  window.stopA = stopA;
  report('ready', true);
})();
</script>"""


class Events(ShellTestCase):
    def test_new_note_reaches_each_listener_once_and_quit_ends_with_zero(self):
        self.server.page("/notes", LISTENERS)
        shell = self.start()
        self.assertTrue(self.server.report("ready"))
        x = X11()
        window = x.wait_window("Pensly")
        x.key(window, "ctrl+n")
        first = self.server.report("a")
        self.assertEqual(first, {"payload": None, "event": "pensly://new-note", "count": 1})
        self.assertEqual(self.server.report("b"), 1)
        self.server.assert_nothing_more("a", "b")
        x.key(window, "ctrl+n")
        self.assertEqual(self.server.report("a")["count"], 2)
        self.assertEqual(self.server.report("b"), 2)
        self.server.assert_nothing_more("a", "b")
        x.key(window, "ctrl+q")
        self.assertEqual(shell.wait(), 0)

    def test_unsubscribed_listener_stops_hearing(self):
        self.server.page("/notes", REPORT_JS + """
<script>
const ev = window.__PENSLY__.event;
let a = 0, b = 0;
(async () => {
  const stopA = await ev.listen('pensly://new-note', () => { a++; });
  await ev.listen('pensly://new-note', () => { b++; report('heard', {a, b}); });
  await stopA();
  report('ready', true);
})();
</script>""")
        shell = self.start()
        self.server.report("ready")
        x = X11()
        window = x.wait_window("Pensly")
        x.key(window, "ctrl+n")
        self.assertEqual(self.server.report("heard"), {"a": 0, "b": 1})
        shell.terminate()
        self.assertEqual(shell.wait(), 0)

    def test_a_reloaded_page_hears_with_its_own_listeners_only(self):
        # The shell remembers which id list a page was last given; a page
        # loaded since must neither miss an event nor hear an old listener.
        self.server.page("/notes", REPORT_JS + """
<script>
const ev = window.__PENSLY__.event;
const load = Number(sessionStorage.getItem('load') || 0) + 1;
sessionStorage.setItem('load', load);
let count = 0;
(async () => {
  await ev.listen('pensly://new-note', (e) => {
    count++;
    report('heard', {load, count});
    if (load === 1) location.reload();
  });
  report('ready', load);
})();
</script>""")
        shell = self.start()
        self.assertEqual(self.server.report("ready"), 1)
        x = X11()
        window = x.wait_window("Pensly")
        x.key(window, "ctrl+n")
        self.assertEqual(self.server.report("heard"), {"load": 1, "count": 1})
        self.assertEqual(self.server.report("ready"), 2)
        for count in (1, 2):
            x.key(window, "ctrl+n")
            self.assertEqual(self.server.report("heard"), {"load": 2, "count": count})
        x.key(window, "ctrl+q")
        self.assertEqual(shell.wait(), 0)
        self.server.assert_nothing_more("heard")

    def test_page_events_and_resize_with_physical_sizes(self):
        self.server.page("/notes", REPORT_JS + """
<script>
const ev = window.__PENSLY__.event;
(async () => {
  await ev.listen('shell://resize', (e) => report('resize', e.payload),
                  {target: {kind: 'Window', label: 'main'}});
  await ev.listen('greeting', (e) => report('greeting', e.payload));
  await ev.listen('to-app', (e) => report('to-app', e.payload), {target: {kind: 'App'}});
  await ev.emitTo({kind: 'Webview', label: 'main'}, 'to-app', 'not for app subscriptions');
  await ev.emit('greeting', {hello: 'world'});
  await ev.emitTo({kind: 'App'}, 'to-app', 'app');
  let bad = null;
  try { await ev.listen('has space', () => {}); } catch (e) { bad = e; }
  report('bad-name', bad);
  report('ready', true);
})();
</script>""")
        shell = self.start()
        self.assertEqual(self.server.report("greeting"), {"hello": "world"})
        self.assertEqual(self.server.report("to-app"), "app")
        self.assertEqual(self.server.report("bad-name"),
                         "invalid args `event` for command `listen`: Event name must include only "
                         "alphanumeric characters, `-`, `/`, `:` and `_`.")
        self.server.report("ready")
        x = X11()
        window = x.wait_window("Pensly")
        x.resize(window, 1000, 700)
        deadline = time.time() + 10
        while True:
            size = self.server.report("resize", timeout=max(0.1, deadline - time.time()))
            if size == {"width": 1000, "height": 700}:
                break
        shell.terminate()
        self.assertEqual(shell.wait(), 0)

    def test_close_request_listener_keeps_the_window_open(self):
        self.server.page("/notes", REPORT_JS + """
<script>
(async () => {
  await window.__PENSLY__.event.listen('shell://close-requested',
      () => report('close-requested', true), {target: {kind: 'Window', label: 'main'}});
  report('ready', true);
})();
</script>""")
        shell = self.start()
        self.server.report("ready")
        x = X11()
        window = x.wait_window("Pensly")
        x.close(window)
        self.assertTrue(self.server.report("close-requested"))
        # Still open a while later.
        time.sleep(3)
        self.assertIsNone(shell.proc.poll())
        self.assertEqual(len(x.windows("Pensly")), 1)
        shell.terminate()
        self.assertEqual(shell.wait(), 0)

    def test_any_listener_does_not_keep_the_window_open(self):
        self.server.page("/notes", REPORT_JS + """
<script>
(async () => {
  await window.__PENSLY__.event.listen('shell://close-requested', () => {});
  report('ready', true);
})();
</script>""")
        shell = self.start()
        self.server.report("ready")
        x = X11()
        x.close(x.wait_window("Pensly"))
        self.assertEqual(shell.wait(), 0)


if __name__ == "__main__":
    unittest.main()
