"""The page bridge in a real WebKitGTK page: both transports, the key, hostile
request bodies and admission by origin."""
import unittest

from harness import PORT, REPORT_JS, ShellTestCase


class Bridge(ShellTestCase):
    def test_calls_over_the_scheme_and_refusals(self):
        self.server.page("/notes", REPORT_JS + """
<script>
const core = window.__PENSLY__.core;
(async () => {
  const id = await core.invoke('plugin:event|listen',
      {event: 'x', target: {kind: 'Any'}, handler: core.transformCallback(() => {})});
  const outcome = async (p) => p.then((v) => ({ok: v}), (e) => ({err: e}));
  report('results', {
    id: typeof id,
    emit: await outcome(core.invoke('plugin:event|emit', {event: 'x', payload: [1, 'two']})),
    nosuch: await outcome(core.invoke('plugin:nosuch|x')),
    bare: await outcome(core.invoke('foo')),
    restart: await outcome(core.invoke('plugin:process|restart')),
    tray: await outcome(core.invoke('plugin:tray|new', {})),
    badArgs: await outcome(core.invoke('plugin:event|emit', {})),
    raw: await outcome(core.invoke('plugin:event|emit', new Uint8Array([1, 2, 3]))),
  });
})();
</script>""")
        shell = self.start()
        found = self.server.report("results")
        self.assertEqual(found["id"], "number")
        self.assertEqual(found["emit"], {"ok": None})
        self.assertEqual(found["nosuch"], {"err": "Command plugin:nosuch|x not allowed by ACL"})
        self.assertEqual(found["bare"], {"err": "Command foo not found"})
        self.assertEqual(found["restart"],
                         {"err": "Command plugin:process|restart not allowed by ACL"})
        self.assertEqual(found["tray"], {"err": "plugin tray not found"})
        self.assertEqual(found["badArgs"], {
            "err": "invalid args `event` for command `emit`: command emit missing required key event"})
        self.assertEqual(found["raw"], {
            "err": "invalid args `event` for command `emit`: command emit expected a value for key "
                   "event but the IPC call used a bytes payload"})
        shell.terminate()
        self.assertEqual(shell.wait(), 0)

    def test_small_calls_get_what_scheme_calls_get(self):
        # A small call without headers of its own takes the message handler; a
        # header keeps the same call on the scheme. The page sees the same
        # outcomes either way.
        self.server.page("/notes", REPORT_JS + """
<script>
const core = window.__PENSLY__.core;
const describe = (v) => v instanceof ArrayBuffer ? {buffer: Array.from(new Uint8Array(v))} : v;
const outcome = (p) => p.then((v) => ({ok: describe(v)}), (e) => ({err: describe(e)}));
async function run(options) {
  const rid = await core.invoke('plugin:image|new', {rgba: [1, 2, 3, 4], width: 1, height: 1}, options);
  return {
    rid: typeof rid,
    rgba: await outcome(core.invoke('plugin:image|rgba', {rid}, options)),
    size: await outcome(core.invoke('plugin:image|size', {rid}, options)),
    gone: await outcome(core.invoke('plugin:image|size', {rid: 4000000000}, options)),
    nosuch: await outcome(core.invoke('plugin:nosuch|x', {}, options)),
    bare: await outcome(core.invoke('foo', {}, options)),
    restart: await outcome(core.invoke('plugin:process|restart', {}, options)),
    badArgs: await outcome(core.invoke('plugin:event|emit', {}, options)),
    large: await outcome(core.invoke('plugin:event|emit', {event: 'x', payload: 'z'.repeat(40000)}, options)),
    text: await outcome(core.invoke('plugin:event|emit', {event: 'x', payload: '\\u2028\\ud83d\\ude00\\\\\\''}, options)),
  };
}
(async () => {
  const small = await run(undefined);
  const scheme = await run({headers: {'X-Route': 'scheme'}});
  report('routes', {small, scheme});
})();
</script>""")
        shell = self.start()
        found = self.server.report("routes")
        self.assertEqual(found["small"], found["scheme"])
        small = found["small"]
        self.assertEqual(small["rid"], "number")
        self.assertEqual(small["rgba"], {"ok": {"buffer": [1, 2, 3, 4]}})
        self.assertEqual(small["size"], {"ok": {"width": 1, "height": 1}})
        self.assertEqual(small["nosuch"], {"err": "Command plugin:nosuch|x not allowed by ACL"})
        self.assertEqual(small["bare"], {"err": "Command foo not found"})
        self.assertEqual(small["restart"],
                         {"err": "Command plugin:process|restart not allowed by ACL"})
        self.assertEqual(small["large"], {"ok": None})
        self.assertEqual(small["text"], {"ok": None})
        self.assertIn("err", small["gone"])
        self.assertIn("err", small["badArgs"])
        shell.terminate()
        self.assertEqual(shell.wait(), 0)

    def test_calls_made_during_a_load_that_never_commits_are_answered(self):
        # The page starts a navigation the shell does not display (a slow
        # answer of a type no page shows) and calls while it is pending: the
        # page stays, and so its calls are answered.
        self.server.page("/slow", b"\x00" * 16, content_type="application/x-pensly-e2e")
        self.server.delays["/slow"] = 3
        self.server.page("/notes", REPORT_JS + """
<script>
const core = window.__PENSLY__.core;
const outcome = (p) => p.then((v) => ({ok: v}), (e) => ({err: e}));
window.addEventListener('load', async () => {
  location.href = '/slow';
  await new Promise((r) => setTimeout(r, 1000));
  const during = await Promise.all([
    outcome(core.invoke('plugin:event|emit', {event: 'x'})),
    outcome(core.invoke('plugin:nosuch|x')),
  ]);
  report('during', {during, path: location.pathname});
});
</script>""")
        shell = self.start()
        found = self.server.report("during", timeout=60)
        self.assertEqual(found["path"], "/notes")
        self.assertEqual(found["during"], [
            {"ok": None}, {"err": "Command plugin:nosuch|x not allowed by ACL"}])
        shell.terminate()
        self.assertEqual(shell.wait(), 0)

    def test_fallback_transport_when_the_scheme_is_blocked(self):
        # After the first failure of the scheme, a page uses the message
        # handler for the rest of its life. The page's own policy cannot
        # block the scheme (the transport runs in the shell's script world),
        # so a header name that fetch refuses makes the first call fail.
        html = REPORT_JS + """
<script>
const core = window.__PENSLY__.core;
(async () => {
  const forced = await core.invoke('plugin:app|version', {}, {headers: {'bad name': 'x'}})
      .then((v) => v, (e) => String(e));
  const first = await core.invoke('plugin:event|emit', {event: 'x'});
  const second = await core.invoke('plugin:event|emit', {event: 'y', payload: 'z'.repeat(20000)});
  let refused = null;
  try { await core.invoke('plugin:event|emit', new Uint8Array([7, 8])); } catch (e) { refused = e; }
  report('fallback', {forced, first, second, refused});
})();
</script>"""
        self.server.pages["/notes"] = ("text/html", html.encode())
        self.server.headers["/notes"] = [("Content-Security-Policy",
                                          f"connect-src http://127.0.0.1:{PORT}")]
        shell = self.start()
        found = self.server.report("fallback")
        self.assertEqual(found["forced"], "invalid header `bad name` `x`")
        self.assertEqual(found["first"], None)
        self.assertEqual(found["second"], None)
        # Raw bytes travel as a JSON array of byte values on the fallback.
        self.assertEqual(found["refused"], "invalid args `event` for command `emit`: "
                                           "command emit missing required key event")
        shell.terminate()
        self.assertEqual(shell.wait(), 0)

    def test_wrong_keys_never_settle_and_hostile_bodies_do_not_crash(self):
        self.server.page("/notes", REPORT_JS + """
<script>
const url = 'ipc://localhost/plugin%3Aevent%7Cemit';
const headers = (key) => Object.assign({'Content-Type': 'application/json',
    'Pensly-Callback': '1', 'Pensly-Error': '2'}, key === undefined ? {} : {'Pensly-Invoke-Key': key});
const sleep = (ms) => new Promise((r) => setTimeout(() => r('pending'), ms));
// A request without a key is answered: its status and text.
const answer = (p) => Promise.race([
    p.then(async (r) => ({status: r.status, text: await r.text()}), () => 'refused by the page'),
    sleep(30000)]);
// A wrong key gets no answer at all: watched over one long window.
const watch = (p) => {
  const seen = {state: 'pending'};
  p.then(() => { seen.state = 'replied'; }, () => { seen.state = 'refused by the page'; });
  return seen;
};
(async () => {
  const bodies = [new Blob(['{"event":"x"}']), new FormData(), '', 'x'.repeat(8 << 20),
                  new ReadableStream({start(c) { c.enqueue(new Uint8Array([1])); c.close(); }})];
  const outcomes = [];
  for (const body of bodies) {
    for (const key of [undefined, 'wrong-key-wrong-key!']) {
      const init = {method: 'POST', headers: headers(key), body};
      if (body instanceof ReadableStream) init.duplex = 'half';
      let p;
      try { p = fetch(url, init); } catch (e) { p = Promise.reject(e); }
      outcomes.push(key === undefined ? await answer(p) : watch(p));
    }
  }
  await sleep(10000);
  for (let i = 1; i < outcomes.length; i += 2) outcomes[i] = outcomes[i].state;
  const flood = [];
  for (let i = 0; i < 2000; i++)
    flood.push(fetch(url, {method: 'POST', headers: headers('nope'), body: new Blob(['x'])}).catch(() => {}));
  const ok = await window.__PENSLY__.core.invoke('plugin:event|emit', {event: 'still-alive'});
  report('hostile', {outcomes, ok});
})();
</script>""")
        shell = self.start()
        found = self.server.report("hostile", timeout=90)
        self.assertEqual(found["ok"], None)
        missing_key = found["outcomes"][0::2]
        answered = {"status": 500, "text": "missing Pensly-Invoke-Key header"}
        self.assertEqual(missing_key, [answered] * 4 + ["refused by the page"])
        wrong_key = found["outcomes"][1::2]
        self.assertNotIn("replied", wrong_key)
        # Streamed bodies are refused by the webview itself; the rest wait forever.
        self.assertEqual(wrong_key[:4], ["pending"] * 4)
        self.assertIsNone(shell.proc.poll())
        err = shell.stderr_text()
        self.assertIn("wrong key", err)
        self.assertNotIn("wrong-key-wrong-key!", err)
        shell.terminate()
        self.assertEqual(shell.wait(), 0)

    def test_pages_of_other_origins_are_refused(self):
        other = f"http://localhost:{PORT}/other"
        self.server.page("/notes", f"<script>location.href = '{other}';</script>")
        self.server.page("/other", REPORT_JS + """
<script>
window.__PENSLY__.core.invoke('plugin:event|listen', {event: 'x', target: {kind: 'Any'}, handler: 1})
  .then((v) => report('other', {ok: v}), (e) => report('other', {err: e}));
</script>""")
        shell = self.start()
        self.assertEqual(self.server.report("other"),
                         {"err": "Command plugin:event|listen not allowed by ACL"})
        shell.terminate()
        self.assertEqual(shell.wait(), 0)


if __name__ == "__main__":
    unittest.main()
