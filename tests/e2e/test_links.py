"""Outbound links and process control in a real WebKitGTK page: link clicks
reach the desktop opener (a fake one, first in PATH, that records what it is
given), other clicks keep their normal effect, and the page can end the
program with a status."""
import os
import stat
import tempfile
import time
import unittest

from harness import ORIGIN, REPORT_JS, ShellTestCase

LINKS_PAGE = REPORT_JS + """
<body>
<a id="out" href="https://example.com/help" target="_blank"><span id="inner">help</span></a>
<a id="rel" href="/docs" target="_blank">docs</a>
<a id="mail" href="mailto:help@example.com" target="_blank">mail</a>
<a id="upper" href="/upper" target="_BLANK">upper</a>
<a id="ftp" href="ftp://example.com/" target="_blank">ftp</a>
<script>
// Nested links cannot come from markup; the innermost one decides alone.
const outer = document.createElement('a');
outer.href = 'https://example.com/outer';
outer.target = '_blank';
const nested = document.createElement('a');
nested.id = 'nested';
nested.href = '#nested';
nested.textContent = 'nested';
outer.appendChild(nested);
document.body.appendChild(outer);
// The page already prevented this one's default: it is still forwarded.
document.getElementById('mail').addEventListener('click', (e) => e.preventDefault());
window.addEventListener('load', () => {
  const seen = {};
  // Runs after the body's listeners (the event bubbles on to the window).
  window.addEventListener('click', (e) => {
    const link = e.target.closest('a');
    seen[link ? link.id : '?'] = e.defaultPrevented;
  });
  for (const id of ['inner', 'rel', 'mail', 'upper', 'ftp', 'nested']) document.getElementById(id).click();
  setTimeout(() => report('clicked', {seen, path: location.pathname}), 1500);
});
</script>
</body>
"""


class Links(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.bin = tempfile.TemporaryDirectory(prefix="pensly-e2e-bin-")
        self.record = os.path.join(self.bin.name, "record")

    def tearDown(self):
        super().tearDown()
        self.bin.cleanup()

    def fake_opener(self, status=0):
        """An xdg-open that appends one line per launch: its argument count, a
        tab and its arguments (launches run concurrently: one write each)."""
        path = os.path.join(self.bin.name, "xdg-open")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n"
                    f"printf '%s\\t%s\\n' \"$#\" \"$*\" >> '{self.record}'\n"
                    f"exit {status}\n")
        os.chmod(path, stat.S_IRWXU)
        return {"PATH": self.bin.name + ":" + os.environ.get("PATH", "/usr/bin:/bin")}

    def recorded(self, lines, timeout=30, settle=2):
        """The launches recorded once `lines` have come and a settle time has
        passed without more: a launch too many is seen, not cut off."""
        def read():
            if not os.path.exists(self.record):
                return []
            with open(self.record) as f:
                return f.read().splitlines()
        deadline = time.time() + timeout
        while time.time() < deadline and len(read()) < lines:
            time.sleep(0.1)
        time.sleep(settle)
        return read()

    def test_blank_links_go_to_the_opener_and_the_page_stays(self):
        self.server.page("/notes", LINKS_PAGE)
        shell = self.start(extra_env=self.fake_opener())
        found = self.server.report("clicked")
        self.assertEqual(found["path"], "/notes")
        self.assertEqual(found["seen"], {"out": True, "rel": True, "mail": True,
                                         "upper": False, "ftp": False, "nested": False})
        # One argument per launch; the relative link resolved against the
        # page's own origin. Launches run side by side, so in any order.
        self.assertEqual(sorted(self.recorded(3)), ["1\t" + ORIGIN + "/docs",
                                                    "1\thttps://example.com/help",
                                                    "1\tmailto:help@example.com"])
        self.assertNotIn("/docs", self.server.requests)
        self.assertNotIn("/upper", self.server.requests)
        shell.terminate()
        self.assertEqual(shell.wait(), 0)

    def test_a_tel_link_goes_to_the_opener(self):
        self.server.page("/notes", REPORT_JS + """
<body><a id="tel" href="tel:030123456" target="_blank">call</a>
<script>window.addEventListener('load', () => {
  document.getElementById('tel').click();
  report('clicked', location.href);
});</script>
</body>""")
        shell = self.start(extra_env=self.fake_opener())
        self.assertEqual(self.server.report("clicked"), ORIGIN + "/notes")
        self.assertEqual(self.recorded(1), ["1\ttel:030123456"])
        shell.terminate()
        self.assertEqual(shell.wait(), 0)

    def test_a_link_in_a_page_of_another_origin_opens_nothing(self):
        # The same links, clicked in a page the program navigated to on
        # another origin: it gets no grant to open anything.
        other = ORIGIN.replace("127.0.0.1", "localhost") + "/other"
        self.server.page("/notes", f"<script>location.href = '{other}';</script>")
        self.server.page("/other", REPORT_JS + """
<body><a id="out" href="https://example.com/help" target="_blank">help</a>
<a id="tel" href="tel:030123456" target="_blank">call</a>
<script>window.addEventListener('load', () => {
  for (const id of ['out', 'tel']) document.getElementById(id).click();
  setTimeout(() => report('clicked', location.href), 1500);
});</script>
</body>""")
        shell = self.start(extra_env=self.fake_opener())
        self.assertEqual(self.server.report("clicked"), other)
        self.assertEqual(self.recorded(0), [])
        self.assertIsNone(shell.proc.poll())
        shell.terminate()
        self.assertEqual(shell.wait(), 0)

    def test_self_links_navigate_normally(self):
        self.server.page("/notes", REPORT_JS + """
<body><a id="self" href="/second" target="_self">next</a>
<script>window.addEventListener('load', () => document.getElementById('self').click());</script>
</body>""")
        self.server.page("/second", REPORT_JS + "<script>report('arrived', location.pathname)</script>")
        shell = self.start(extra_env=self.fake_opener())
        self.assertEqual(self.server.report("arrived"), "/second")
        self.assertEqual(self.recorded(0), [])
        shell.terminate()
        self.assertEqual(shell.wait(), 0)

    def test_page_api_open_and_its_refusals(self):
        self.server.page("/notes", REPORT_JS + """
<script>
const shell = window.__PENSLY__.shell;
const outcome = (p) => p.then((v) => ({ok: v}), (e) => ({err: e}));
(async () => {
  report('opened', {
    mail: await outcome(shell.open('mailto:ab')),
    scope: await outcome(shell.open('file:///etc/passwd')),
    unknown: await outcome(shell.open('https://ab', 'Edge')),
    failing: await outcome(shell.open('https://ab', 'xdg-open')),
  });
})();
</script>""")
        # The launcher records, then fails every launch with status 1.
        shell = self.start(extra_env=self.fake_opener(status=1))
        found = self.server.report("opened")
        self.assertEqual(found["mail"], {"err": 'Scoped shell IO error: Launcher "xdg-open" '
                                                '"mailto:ab" failed with ExitStatus(unix_wait_status(256))'})
        self.assertEqual(found["scope"], {
            "err": "Scoped command argument at position 0 was found, but failed regex validation "
                   r"^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+"})
        self.assertEqual(found["unknown"], {
            "err": "invalid args `with` for command `open`: unknown program Edge"})
        self.assertEqual(found["failing"], {"err": 'Scoped shell IO error: Launcher "xdg-open" '
                                                   '"https://ab" failed with ExitStatus(unix_wait_status(256))'})
        self.assertEqual(self.recorded(2), ["1\tmailto:ab", "1\thttps://ab"])
        shell.terminate()
        self.assertEqual(shell.wait(), 0)


class ProcessExit(ShellTestCase):
    def exit_status(self, call):
        self.server.page("/notes", REPORT_JS + f"""
<script>
const process = window.__PENSLY__.process;
report('api', {{writable: Object.getOwnPropertyDescriptor(window.__PENSLY__, 'process').writable}});
{call};
</script>""")
        shell = self.start()
        self.assertEqual(self.server.report("api"), {"writable": False})
        return shell.wait()

    def test_exit_with_a_code(self):
        self.assertEqual(self.exit_status("process.exit(3)"), 3)

    def test_negative_codes_keep_their_low_eight_bits(self):
        self.assertEqual(self.exit_status("process.exit(-1)"), 255)

    def test_refused_calls_keep_the_program_running(self):
        self.server.page("/notes", REPORT_JS + """
<script>
const core = window.__PENSLY__.core;
const outcome = (p) => p.then((v) => ({ok: v}), (e) => ({err: e}));
(async () => {
  report('refused', {
    fraction: await outcome(core.invoke('plugin:process|exit', {code: 1.5})),
    big: await outcome(core.invoke('plugin:process|exit', {code: 2147483648})),
    // No table holds this id.
    released: await outcome(new core.Resource(7).close()),
  });
  setTimeout(() => window.__PENSLY__.process.exit(), 500);
})();
</script>""")
        shell = self.start()
        found = self.server.report("refused")
        self.assertEqual(found["fraction"], {
            "err": "invalid args `code` for command `exit`: invalid type: floating point `1.5`, "
                   "expected i32"})
        self.assertEqual(found["big"], {
            "err": "invalid args `code` for command `exit`: invalid value: integer `2147483648`, "
                   "expected i32"})
        self.assertEqual(found["released"], {"err": "The resource id 7 is invalid."})
        # Still there afterwards: the default code of the page API is 0.
        self.assertEqual(shell.wait(), 0)


if __name__ == "__main__":
    unittest.main()
