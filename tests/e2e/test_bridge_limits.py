"""Hostile calls in a real page: oversized request bodies and message texts,
calls made while the page navigates away, and fallback messages that cannot
be read."""
import unittest

from harness import ORIGIN, PORT, REPORT_JS, ShellTestCase

FOREIGN = f"http://localhost:{PORT}"
CAP = 16 << 20


class Limits(ShellTestCase):
    def test_oversized_calls_are_refused(self):
        # The own page may call anything, so only the size stops it; the
        # foreign page is refused by its origin before its body is read.
        self.server.page("/notes", REPORT_JS + """
<script>
const core = window.__PENSLY__.core;
const outcome = (p) => p.then((v) => ({ok: v}), (e) => ({err: String(e)}));
(async () => {
  const found = {};
  found.fits = await outcome(core.invoke('plugin:event|emit', {event: 'x', payload: 'y'.repeat(1 << 20)}));
  found.tooBig = await outcome(core.invoke('plugin:event|emit', {event: 'x', payload: 'y'.repeat(%d)}));
  found.tooBigRaw = await outcome(core.invoke('plugin:event|emit', new Uint8Array(%d + 1)));
  report('own', found);
  location.href = '%s/foreign';
})();
</script>""" % (CAP, CAP, FOREIGN))
        self.server.page("/foreign", REPORT_JS + """
<script>
const core = window.__PENSLY__.core;
const outcome = (p) => p.then((v) => ({ok: v}), (e) => ({err: String(e)}));
(async () => {
  const found = {};
  found.big = await outcome(core.invoke('plugin:event|emit', {event: 'x', payload: 'y'.repeat(64 << 20)}));
  // Falling back to the message handler: the page itself refuses a text
  // the shell would not read.
  found.fallback = await outcome(core.invoke('plugin:app|version', {}, {headers: {'bad name': 'x'}}));
  found.bigFallback = await outcome(core.invoke('plugin:event|emit', {event: 'x', payload: 'y'.repeat(%d)}));
  report('foreign', found);
})();
</script>""" % CAP)
        shell = self.start()
        own = self.server.report("own", timeout=120)
        self.assertEqual(own["fits"], {"ok": None})
        self.assertEqual(own["tooBig"], {"err": f"request body is larger than {CAP} bytes"})
        self.assertEqual(own["tooBigRaw"], {"err": f"request body is larger than {CAP} bytes"})
        foreign = self.server.report("foreign", timeout=120)
        self.assertEqual(foreign["big"], {"err": "Command plugin:event|emit not allowed by ACL"})
        self.assertEqual(foreign["fallback"], {"err": "invalid header `bad name` `x`"})
        self.assertEqual(foreign["bigFallback"], {"err": f"message is larger than {CAP} bytes"})
        self.assertIsNone(shell.proc.poll())
        shell.terminate()
        self.assertEqual(shell.wait(), 0)

    def test_calls_during_a_navigation_to_the_own_origin_are_refused(self):
        # A foreign page forces the message-handler fallback, starts a slow
        # navigation to the own origin and calls while it is pending. None of
        # those calls may be taken for the own page's.
        self.server.page("/notes", f"<script>location.href = '{FOREIGN}/foreign';</script>")
        self.server.page("/foreign", REPORT_JS + """
<script>
const core = window.__PENSLY__.core;
(async () => {
  const forced = await core.invoke('plugin:app|version', {}, {headers: {'bad name': 'x'}})
      .then((v) => ({ok: v}), (e) => ({err: String(e)}));
  const counts = {sent: 0, admitted: 0, refused: 0, forced};
  location.href = '%s/slow';
  const fire = () => {
    for (let i = 0; i < 50; i++) {
      counts.sent++;
      core.invoke('plugin:app|version').then(() => counts.admitted++, () => counts.refused++);
    }
  };
  setInterval(() => { fire(); report('counts', counts); }, 20);
})();
</script>""" % ORIGIN)
        self.server.delays["/slow"] = 3.0
        self.server.page("/slow", REPORT_JS + """
<script>
window.__PENSLY__.core.invoke('plugin:app|version')
  .then((v) => report('arrived', {ok: v}), (e) => report('arrived', {err: String(e)}));
</script>""")
        shell = self.start()
        self.assertEqual(self.server.report("arrived", timeout=60), {"ok": "0.1.0"})
        counts = []
        while not self.server.reports.empty():
            item = self.server.reports.get()
            if item.get("kind") == "counts":
                counts.append(item["value"])
        self.assertTrue(counts, "the foreign page reported nothing")
        self.assertEqual(counts[0]["forced"], {"err": "invalid header `bad name` `x`"})
        self.assertGreater(max(c["sent"] for c in counts), 500)
        self.assertEqual(max(c["admitted"] for c in counts), 0)
        shell.terminate()
        self.assertEqual(shell.wait(), 0)


if __name__ == "__main__":
    unittest.main()
