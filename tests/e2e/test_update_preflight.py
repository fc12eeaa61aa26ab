"""An update only replaces a working Pensly with one that starts and is the
offered version: correctly signed releases whose program needs a missing
library, is truncated, or is another version are refused, each with its
reason, and leave the installed folder byte for byte as it was; the good
release still installs. Releases larger than the build's limit are refused,
announced or not. And the command line answers without a display."""
import json
import os
import shutil
import ssl
import subprocess
import tempfile
import time
import unittest
from http.server import BaseHTTPRequestHandler

import release_feed
from harness import BINARY, REPORT_JS, ShellTestCase
from release_feed import FEED_PORT, KEYS, RELEASE_NAME, stripped, tree

NEXT_BINARY = os.environ.get("PENSLY_E2E_NEXT_BINARY", "")
# The e2e build's release limit (PENSLY_MAX_RELEASE_BYTES of its settings).
LIMIT = int(os.environ.get("PENSLY_E2E_MAX_RELEASE_BYTES", "0"))


class Feed:
    """The feed over TLS: each check gets the next release of `releases`
    (archive bytes, or a callable that streams the response itself)."""

    def __init__(self, releases):
        self.releases = releases
        self.checks = 0
        feed = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def handle(self):
                try:
                    super().handle()
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    pass  # the shell hung up, as it should on an oversize body

            def do_GET(self):
                if self.path == "/downloads/latest.json":
                    n = feed.checks
                    feed.checks += 1
                    body = json.dumps(feed.feed(n)).encode()
                    self.send_response(200)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                n = int(self.path.rsplit("-", 1)[1].split(".")[0])
                release = feed.releases[n][1]
                if callable(release):
                    release(self)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(release)))
                self.end_headers()
                self.wfile.write(release)

        self.httpd = release_feed.serve_feed(Handler)

    def feed(self, n):
        signature, _ = self.releases[n]
        return {"version": "0.2.0", "pub_date": "2026-12-01T10:00:00Z",
                "platforms": {"linux-x86_64": {
                    "url": f"https://127.0.0.1:{FEED_PORT}/downloads/release-{n}.tar.gz",
                    "signature": signature}}}

    def close(self):
        release_feed.close_feed(self.httpd)


def readelf(option, program_bytes):
    if not shutil.which("readelf"):
        raise AssertionError("readelf is missing (Debian package binutils)")
    with tempfile.NamedTemporaryFile() as f:
        f.write(program_bytes)
        f.flush()
        return subprocess.run(["readelf", option, f.name], check=True, capture_output=True,
                              text=True).stdout


def truncated(program_bytes):
    """The program cut in the middle of what the loader maps (its debugging
    information, at the end of the file, would not be missed)."""
    ends = [int(fields[1], 16) + int(fields[4], 16)
            for fields in (line.split() for line in readelf("-lW", program_bytes).splitlines())
            if fields and fields[0] == "LOAD"]
    return program_bytes[:max(ends) // 2]


def missing_library(program_bytes):
    """The program with its first needed library renamed to one that no
    system has (same length, so the file stays well-formed)."""
    dynamic = readelf("-d", program_bytes)
    needed = [line.split("[")[1].split("]")[0] for line in dynamic.splitlines()
              if "(NEEDED)" in line]
    name = next(n for n in needed if not n.startswith(("libc.so", "ld-linux")))
    gone = name[:3] + "zz" + name[5:]
    old, new = b"\0" + name.encode() + b"\0", b"\0" + gone.encode() + b"\0"
    assert program_bytes.count(old) >= 1, name
    return program_bytes.replace(old, new, 1), gone


class UpdatePreflight(ShellTestCase):
    def setUp(self):
        super().setUp()
        if not (KEYS and NEXT_BINARY and LIMIT):
            self.fail("PENSLY_E2E_KEYS, PENSLY_E2E_NEXT_BINARY and PENSLY_E2E_MAX_RELEASE_BYTES "
                      "are not set: run through ctest")
        self.work = tempfile.TemporaryDirectory(prefix="pensly-e2e-preflight-")
        self.addCleanup(self.work.cleanup)

    def install(self):
        return release_feed.install(self.work.name, BINARY)

    def signed(self, name, program_bytes):
        """A correctly signed release archive whose program is `program_bytes`."""
        release = os.path.join(self.work.name, name, RELEASE_NAME)
        os.makedirs(os.path.join(release, "bin"))
        release_feed.mark_application(release)
        with open(os.path.join(release, "bin", "pensly"), "wb") as f:
            f.write(program_bytes)
        os.chmod(os.path.join(release, "bin", "pensly"), 0o755)
        return release_feed.sign(release, os.path.join(self.work.name, name, "release.tar.gz"))

    def attempts(self, count, install, gate=None):
        """A page that checks and downloads (and installs) `count` times and
        reports each outcome as r0, r1, ...; attempt `gate` waits until the
        test serves /go."""
        action = ("await update.downloadAndInstall(() => {}); report('r' + i, 'installed');"
                  if install else
                  "await update.download(() => {}); report('r' + i, 'downloaded');")
        self.server.page("/notes", REPORT_JS + """
<script>
window.addEventListener('load', async () => {
  for (let i = 0; i < %d; i++) {
    while (i === %d && (await fetch('/go')).status !== 200)
      await new Promise((done) => setTimeout(done, 100));
    try {
      const update = await window.__PENSLY__.updater.check();
      %s
    } catch (e) {
      report('r' + i, String(e));
    }
  }
});
</script>""" % (count, -1 if gate is None else gate, action))

    def test_releases_that_cannot_run_here_are_refused_and_change_nothing(self):
        installed, program = self.install()
        good = stripped(NEXT_BINARY)
        older = stripped(BINARY)
        unloadable, gone = missing_library(good)
        releases = [
            self.signed("missing-library", unloadable),
            self.signed("truncated", truncated(good)),
            # A replayed older signed program under the newer version number.
            self.signed("other-version", older),
            self.signed("good", good),
        ]
        feed = Feed(releases)
        self.addCleanup(feed.close)
        before = tree(installed)
        self.attempts(4, install=True, gate=3)
        shell = self.start(binary=program)

        refused = "The update was refused: "
        first = self.server.report("r0", timeout=90)
        self.assertTrue(first.startswith(refused + "its program does not start here: "), first)
        self.assertIn(gone, first)
        self.assertIn("error while loading shared libraries", first)
        second = self.server.report("r1", timeout=90)
        self.assertTrue(second.startswith(refused + "its program"), second)
        self.assertEqual(self.server.report("r2", timeout=90),
                         refused + "its program is version 0.1.0, not the offered version 0.2.0")
        # Each refusal left the installed folder exactly as it was, and no
        # work folder beside it.
        self.assertEqual(sorted(os.listdir(self.work.name)),
                         ["Pensly", "good", "missing-library", "other-version", "truncated"])
        self.assertEqual(tree(installed), before)

        self.server.page("/go", "go")
        self.assertEqual(self.server.report("r3", timeout=90), "installed")
        with open(program, "rb") as f:
            self.assertEqual(f.read(), good, "the good release replaced the program")
        self.assertIsNone(shell.proc.poll())
        shell.terminate()
        self.assertEqual(shell.wait(), 0)

    def test_releases_larger_than_the_limit_are_refused(self):
        _, program = self.install()

        def announced(handler):
            handler.send_response(200)
            handler.send_header("Content-Length", str(LIMIT + 1))
            handler.end_headers()
            handler.wfile.write(b"x" * 65536)  # then the shell has hung up

        sent = []

        def unannounced(handler):
            # No length: chunks until the shell hangs up (bounded, in case it
            # never does).
            handler.protocol_version = "HTTP/1.1"
            handler.send_response(200)
            handler.send_header("Transfer-Encoding", "chunked")
            handler.end_headers()
            block = b"y" * 65536
            total = 0
            try:
                while total < 4 * LIMIT:
                    handler.wfile.write(b"%x\r\n%s\r\n" % (len(block), block))
                    total += len(block)
            finally:
                sent.append(total)

        feed = Feed([("unused", announced), ("unused", unannounced)])
        self.addCleanup(feed.close)
        self.attempts(2, install=False)
        tmp = os.path.join(self.work.name, "tmp")
        os.makedirs(tmp)
        shell = self.start(binary=program, extra_env={"TMPDIR": tmp})
        self.assertEqual(self.server.report("r0", timeout=90),
                         f"The release is too large: the server announced {LIMIT + 1} bytes, more "
                         f"than the limit of {LIMIT} bytes; it was not downloaded")
        self.assertEqual(self.server.report("r1", timeout=120),
                         f"The release is too large: the download passed the limit of {LIMIT} "
                         "bytes and was stopped")
        self.assertIsNone(shell.proc.poll())
        deadline = time.time() + 30
        while not sent and time.time() < deadline:
            time.sleep(0.1)
        shell.terminate()
        self.assertEqual(shell.wait(), 0)
        self.assertEqual(len(sent), 1)
        self.assertLess(sent[0], 2 * LIMIT, "the transfer was ended near the limit")
        self.assertEqual(os.listdir(tmp), [], "no partial download is left")

    def test_version_and_help_answer_without_a_display(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        run = lambda *args: subprocess.run([BINARY, *args], env=env, capture_output=True,
                                           text=True, timeout=60)
        version = run("--version")
        self.assertEqual((version.returncode, version.stdout, version.stderr),
                         (0, "Pensly 0.1.0\n", ""))
        usage = run("--help")
        self.assertEqual(usage.returncode, 0)
        self.assertTrue(usage.stdout.startswith(f"Usage: {BINARY} [--version | --help]\n"),
                        usage.stdout)
        self.assertEqual(usage.stderr, "")
        wrong = run("--frobnicate")
        self.assertEqual(wrong.returncode, 2)
        self.assertEqual(wrong.stdout, "")
        self.assertEqual(wrong.stderr, f"{BINARY}: unknown option '--frobnicate'\n"
                                       f"Try '{BINARY} --help' for more information.\n")


if __name__ == "__main__":
    unittest.main()
