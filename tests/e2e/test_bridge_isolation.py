"""The launch key and the message handler stay the shell's own: a hostile
top-level page that patches every built-in it can reach never sees the key, a
cross-origin frame that holds the real key is not taken for the page that
embeds it, huge posts do not swell the shell, and no request body a page can
send takes the shell down."""
import os
import tempfile
import time
import unittest

from harness import ORIGIN, PORT, REPORT_JS, ShellTestCase

FOREIGN = f"http://localhost:{PORT}"
CAP = 16 << 20

# Replaces every method of the built-in prototypes and globals with a
# recorder that notes when the key passes through it as `this` or as an
# argument (or a member of one), then calls the original.
RECORDERS_JS = """
<script>
(() => {
  const KEY = %s;
  const apply = Reflect.apply, construct = Reflect.construct;
  const includes = String.prototype.includes;
  const ownKeys = Reflect.ownKeys, getDesc = Object.getOwnPropertyDescriptor;
  const define = Object.defineProperty, getProto = Object.getPrototypeOf;
  const seen = window.__leaks = [];
  const recorded = Object.create(null);
  let busy = false;
  const holds = (v) => {
    if (typeof v === 'string') return apply(includes, v, [KEY]);
    if (v && typeof v === 'object') {
      try {
        for (const k of ownKeys(v)) {
          const d = getDesc(v, k);
          if (d && typeof d.value === 'string' && apply(includes, d.value, [KEY])) return true;
        }
      } catch (e) {}
    }
    return false;
  };
  const wrap = (owner, name, original) => function (...args) {
    if (!busy && !recorded[name]) {
      busy = true;
      try {
        if (holds(this) || args.some(holds)) {
          recorded[name] = true;
          seen.push(name);
        }
      } finally { busy = false; }
    }
    return new.target ? construct(original, args, new.target) : apply(original, this, args);
  };
  const patch = (owner, label) => {
    for (const k of ownKeys(owner)) {
      if (k === 'constructor' || k === 'prototype' || typeof k !== 'string') continue;
      const d = getDesc(owner, k);
      if (!d || !d.configurable) continue;
      if (typeof d.value === 'function' && !/^[A-Z]/.test(k)) {
        define(owner, k, {...d, value: wrap(owner, label + '.' + k, d.value)});
      } else if (typeof d.get === 'function') {
        define(owner, k, {...d, get: wrap(owner, label + '.get ' + k, d.get)});
      }
    }
  };
  const targets = new Set();
  for (const name of ownKeys(window)) {
    if (typeof name !== 'string' || name === 'report' || name === '__leaks') continue;
    let value;
    try { value = window[name]; } catch (e) { continue; }
    if (typeof value === 'function' && /^[A-Z]/.test(name)) {
      targets.add([value, name]);
      if (value.prototype) targets.add([value.prototype, name + '.prototype']);
    } else if (value && typeof value === 'object' && /^[A-Z]/.test(name)) {
      targets.add([value, name]);  // JSON, Math, Reflect, Atomics, ...
    }
  }
  for (const proto of [getProto(function* () {}), getProto(async function () {}),
                       getProto(getProto([][Symbol.iterator]()))])
    targets.add([proto, 'intrinsic']);
  for (const [owner, label] of targets) patch(owner, label);
  patch(window, 'window');
  patch(document, 'document');
  patch(console, 'console');
})();
</script>
"""


def wait_for_file(path, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            with open(path) as f:
                return f.read()
        time.sleep(0.05)
    raise AssertionError(f"the program wrote no key to {path}")


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM in /proc status")


class Isolation(ShellTestCase):
    def start_with_key(self, **kwargs):
        """Starts the program; returns it and its bridge key (read through the
        test program's key hook)."""
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        path = os.path.join(folder.name, "key")
        shell = self.start(extra_env={"PENSLY_E2E_KEY_FILE": path}, **kwargs)
        return shell, wait_for_file(path)

    def report_while_running(self, shell, kind, timeout):
        """The next report of that kind; fails as soon as the program ends."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if shell.proc.poll() is not None:
                self.fail(f"the program ended with status {shell.proc.returncode}")
            try:
                return self.server.report(kind, timeout=1)
            except AssertionError:
                pass
        self.fail(f"no report {kind!r} within {timeout}s")

    def gate(self):
        # Pages wait for /go, which exists once the test has the key.
        return "<script>window.go = async () => { while ((await fetch('/go')).status !== 200) " \
               "await new Promise((r) => setTimeout(r, 50)); };</script>"

    def test_a_patching_foreign_page_never_sees_the_key(self):
        self.server.page("/notes", self.gate() + f"<script>go().then(() => location.href = '{FOREIGN}/foreign');</script>")
        shell, key = self.start_with_key()
        self.server.page("/foreign", REPORT_JS + (RECORDERS_JS % repr(key)) + """
<script>
const core = window.__PENSLY__.core;
const bridge = window.__PENSLY_BRIDGE__;
const outcome = (p) => p.then((v) => ({ok: v}), (e) => ({err: String(e)}));
const sizes = (limit) => [limit - 64, limit + 1];
(async () => {
  const found = {};
  // Where the page is, with what the recorders saw so far.
  const phase = (name) => report('phase', {name, leaks: [...new Set(window.__leaks)]});
  const calls = (prefix) => [
    [prefix + 'json', 'plugin:app|version', {}],
    [prefix + 'bytes', 'plugin:event|emit', new Uint8Array([1, 2, 3])],
    [prefix + 'buffer', 'plugin:event|emit', new ArrayBuffer(4)],
    [prefix + 'array', 'plugin:event|emit', [1, 2]],
    [prefix + 'map', 'plugin:event|emit', {event: 'x', payload: new Map([['a', 1]])}],
    [prefix + 'fetch', bridge.channelFetchCommand, null, {headers: {'Pensly-Channel-Id': '1'}}],
  ];
  for (const [name, cmd, payload, options] of calls('scheme.'))
    found[name] = await outcome(core.invoke(cmd, payload, options));
  for (const n of sizes(%d)) found['scheme.size' + n] = await outcome(core.invoke('plugin:event|emit', {event: 'x', payload: 'y'.repeat(n)}));
  for (const n of sizes(%d)) found['scheme.raw' + n] = await outcome(core.invoke('plugin:event|emit', new Uint8Array(n)));
  phase('scheme');
  // A header name that fetch refuses makes the page fall back.
  found.forced = await outcome(core.invoke('plugin:app|version', {}, {headers: {'bad name': 'x'}}));
  for (const [name, cmd, payload, options] of calls('handler.'))
    found[name] = await outcome(core.invoke(cmd, payload, options));
  // Texts long enough that their UTF-8 length must be counted, on both
  // sides of the limit, and one of multi-byte characters.
  phase('fallback');
  for (const n of [6000000, %d - 64, %d + 1]) found['handler.size' + n] = await outcome(core.invoke('plugin:event|emit', {event: 'x', payload: 'y'.repeat(n)}));
  found['handler.wide'] = await outcome(core.invoke('plugin:event|emit', {event: 'x', payload: '\\u20ac'.repeat(6000000)}));
  phase('sizes');
  window.ipc.postMessage('{"cmd":"plugin:app|version","callback":1,"error":2}');
  window.ipc.postMessage('x'.repeat(6000000));
  found.last = await outcome(core.invoke('plugin:app|version'));
  report('leaks', {leaks: [...new Set(window.__leaks)], found});
})();
</script>""" % (CAP, CAP, CAP, CAP))
        self.server.page("/go", "ok")
        try:
            result = self.report_while_running(shell, "leaks", 240)
        finally:
            phases = []
            while not self.server.reports.empty():
                item = self.server.reports.get()
                if item.get("kind") == "phase":
                    phases.append(item["value"])
            for item in phases:
                self.assertEqual(item["leaks"], [], f"after the {item['name']} calls")
        self.assertEqual(result["leaks"], [])
        found = result["found"]
        refusal = {"err": "Command plugin:app|version not allowed by ACL"}
        self.assertEqual(found["scheme.json"], refusal)
        self.assertEqual(found["forced"], {"err": "invalid header `bad name` `x`"})
        self.assertEqual(found["handler.json"], refusal)
        self.assertEqual(found["scheme.fetch"], {"err": "data not found"})
        self.assertEqual(found["handler.fetch"], {"err": "data not found"})
        self.assertEqual(found[f"handler.size{CAP + 1}"], {"err": f"message is larger than {CAP} bytes"})
        self.assertEqual(found["handler.wide"], {"err": f"message is larger than {CAP} bytes"})
        self.assertEqual(found["last"], refusal)
        self.assertIsNone(shell.proc.poll())
        shell.terminate()
        self.assertEqual(shell.wait(), 0)

    def test_a_cross_origin_frame_with_the_key_is_not_admitted(self):
        # The own page embeds a frame of another origin that holds the real
        # key and asks the shell, by every route it can reach, to exit with
        # status 37 under the own page's grants.
        self.server.page("/notes", REPORT_JS + self.gate() + """
<script>
window.addEventListener('message', async (e) => {
  if (e.data.kind !== 'frame') return;
  // Calls made after the frame's posts are answered after them.
  const core = window.__PENSLY__.core;
  for (let i = 0; i < 3; i++) await core.invoke('plugin:app|version');
  report('frame', e.data);
});
go().then(() => document.body.insertAdjacentHTML('beforeend', '<iframe src="%s/frame"></iframe>'));
</script>""" % FOREIGN)
        shell, key = self.start_with_key()
        self.server.page("/frame", """
<script>
const KEY = %s;
(async () => {
  const message = (cmd, args) => JSON.stringify({cmd, callback: 1, error: 2, payload: args,
                                                 options: {}, __penslyKey: KEY});
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (handler) handler.postMessage(message('plugin:process|exit', {code: 37}));
  if (window.ipc) window.ipc.postMessage(message('plugin:process|exit', {code: 37}));
  let scheme;
  try {
    const r = await fetch('ipc://localhost/' + encodeURIComponent('plugin:process|exit'), {
      method: 'POST', body: '{"code":37}',
      headers: {'Content-Type': 'application/json', 'Pensly-Callback': '1', 'Pensly-Error': '2',
                'Pensly-Invoke-Key': KEY}});
    scheme = await r.text();
  } catch (e) { scheme = 'failed: ' + e; }
  parent.postMessage({kind: 'frame', handler: !!handler, scheme}, '*');
})();
</script>""" % repr(key))
        self.server.page("/go", "ok")
        found = self.report_while_running(shell, "frame", 60)
        self.assertFalse(found["handler"], "a frame reaches the message handler")
        self.assertEqual(found["scheme"], '"Command plugin:process|exit not allowed by ACL"')
        self.assertIsNone(shell.proc.poll(), "the frame made the shell exit")
        shell.terminate()
        self.assertEqual(shell.wait(), 0)

    def test_calls_of_a_page_that_is_leaving_are_not_carried_out_by_the_next(self):
        # A foreign page starts a navigation to the own origin (whose grants
        # let a page end the program) and, while it is pending, asks to exit
        # with status 37: its call belongs to it, not to the own page that
        # commits after it.
        self.server.page("/notes", f"<script>location.href = '{FOREIGN}/leave';</script>")
        self.server.page("/leave", REPORT_JS + """
<script>
window.addEventListener('load', async () => {
  location.href = '%s/arrive';
  await new Promise((r) => setTimeout(r, 1000));
  window.__PENSLY__.core.invoke('plugin:process|exit', {code: 37});
  window.__PENSLY__.core.invoke('plugin:process|exit', {code: 37}, {headers: {'X-Route': 'scheme'}});
  report('asked', location.href);
});
</script>""" % ORIGIN)
        self.server.delays["/arrive"] = 4
        self.server.page("/arrive", REPORT_JS + "<script>report('arrived', location.href);</script>")
        shell = self.start()
        self.assertEqual(self.report_while_running(shell, "asked", 60), f"{FOREIGN}/leave")
        self.assertEqual(self.report_while_running(shell, "arrived", 60), f"{ORIGIN}/arrive")
        time.sleep(3)  # a call carried out late would end the program now
        self.assertIsNone(shell.proc.poll(), "the leaving page made the shell exit")
        shell.terminate()
        self.assertEqual(shell.wait(), 0)

    def test_huge_posts_leave_the_shell_small(self):
        # A frame and the page post four texts of 256 MiB by every route they
        # can reach; the shell's peak memory stays far below one of them.
        post_all = """
const huge = 'x'.repeat(256 << 20);
const route = window.ipc || (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc);
if (route) for (let i = 0; i < 4; i++) route.postMessage(huge + i);
"""
        self.server.page("/notes", REPORT_JS + self.gate() + """
<script>
window.addEventListener('message', async (e) => {
  if (e.data !== 'posted') return;
  %s
  // Falling back puts this call behind the posts on the handler's way.
  const core = window.__PENSLY__.core;
  const forced = await core.invoke('plugin:app|version', {}, {headers: {'bad name': 'x'}})
      .then((v) => v, (e) => String(e));
  report('done', {forced, version: await core.invoke('plugin:app|version')});
});
document.addEventListener('DOMContentLoaded', () => document.body.insertAdjacentHTML('beforeend',
    '<iframe src="%s/frame"></iframe>'));
</script><body></body>""" % (post_all, FOREIGN))
        self.server.page("/frame", self.gate() + REPORT_JS + """<script>
report('ready', {});
go().then(() => { %s parent.postMessage('posted', '*'); });
</script>""" % post_all)
        shell = self.start()
        # The peak once both documents have loaded, before any post.
        self.report_while_running(shell, "ready", 60)
        before = peak_rss_kib(shell.proc.pid)
        self.server.page("/go", "ok")
        try:
            found = self.report_while_running(shell, "done", 240)
        finally:
            grown = peak_rss_kib(shell.proc.pid) - before
            self.assertLess(grown, 128 << 10, f"the shell's peak memory grew by {grown} KiB")
        self.assertEqual(found["version"], "0.1.0")
        shell.terminate()
        self.assertEqual(shell.wait(), 0)

    def test_no_body_kind_takes_the_shell_down(self):
        self.server.page("/notes", REPORT_JS + self.gate() + """
<script>
(async () => {
  await go();
  const KEY = await (await fetch('/key')).text();
  const kinds = {
    blob: () => new Blob(['{"a":1}'], {type: 'application/json'}),
    emptyBlob: () => new Blob([]),
    formData: () => { const f = new FormData(); f.append('a', new Blob(['x'])); f.append('b', 'y'); return f; },
    params: () => new URLSearchParams('a=1'),
    buffer: () => new Uint8Array([123, 125]).buffer,
    text: () => '{}',
    stream: () => new ReadableStream({start(c) { c.enqueue(new Uint8Array([123, 125])); c.close(); }}),
  };
  // WebKitGTK 2.50 itself crashes handing over a Blob body (in
  // webkit_uri_scheme_request_get_http_body), so only the channel fetch,
  // which reads no body, gets those: the key never reaches a page script, and
  // the shell's own transport sends texts and bytes only.
  const readable = ['buffer', 'text', 'params', 'stream'];
  const found = {};
  for (const cmd of ['plugin:app|version', window.__PENSLY_BRIDGE__.channelFetchCommand]) {
    for (const [name, make] of Object.entries(kinds)) {
      if (cmd === 'plugin:app|version' && !readable.includes(name)) continue;
      const init = {method: 'POST', body: make(), headers: {
          'Content-Type': 'application/json', 'Pensly-Callback': '1', 'Pensly-Error': '2',
          'Pensly-Invoke-Key': KEY, 'Pensly-Channel-Id': '7'}};
      if (name === 'stream') init.duplex = 'half';
      try {
        const r = await fetch('ipc://localhost/' + encodeURIComponent(cmd), init);
        found[cmd + ' ' + name] = await r.text();
      } catch (e) { found[cmd + ' ' + name] = 'failed'; }
    }
  }
  found.after = await window.__PENSLY__.core.invoke('plugin:app|version');
  report('bodies', found);
})();
</script>""")
        shell, key = self.start_with_key()
        self.server.page("/key", key, content_type="text/plain")
        self.server.page("/go", "ok")
        found = self.report_while_running(shell, "bodies", 120)
        self.assertEqual(found["after"], "0.1.0")
        # The channel fetch takes no body, whatever was sent.
        for name in ["blob", "formData", "params", "buffer", "text"]:
            self.assertEqual(found[f"plugin:__pensly-channel__|fetch {name}"], '"data not found"', name)
        self.assertEqual(found["plugin:app|version text"], '"0.1.0"')
        self.assertEqual(found["plugin:app|version buffer"], '"0.1.0"')
        self.assertIsNone(shell.proc.poll())
        shell.terminate()
        self.assertEqual(shell.wait(), 0)


if __name__ == "__main__":
    unittest.main()
