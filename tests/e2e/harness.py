"""End-to-end harness: a page server on 127.0.0.1 that the test fills with
pages, a report channel the pages post their findings to, and the real
program started against it inside the test's X display."""
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BINARY = os.environ.get("PENSLY_E2E_BINARY", "")
PORT = int(os.environ.get("PENSLY_E2E_PORT", "47831"))
ORIGIN = f"http://127.0.0.1:{PORT}"

# Posts a finding to the test: report(kind, value).
REPORT_JS = """
<script>
// A beacon survives the page navigating away, where a fetch would be cut off;
// it refuses bodies over its quota (64 KiB), which then go by a plain fetch
// rather than being lost without a trace.
window.report = (kind, value) => {
  const body = JSON.stringify({kind, value});
  if (!navigator.sendBeacon('/report', body)) fetch('/report', {method: 'POST', body});
};
</script>
"""


def wait_for(predicate, timeout=30, what="condition", every=0.1):
    """The first true value of `predicate`, polled until the deadline."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(every)
    raise AssertionError(f"timed out waiting for {what}")


def processes(select):
    """(pid, name) of the running processes for which select(pid) holds; one
    that ends while it is read is left out."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        try:
            if select(pid):
                with open(f"/proc/{pid}/comm") as f:
                    found.append((pid, f.read().strip()))
        except OSError:
            continue
    return found


def child_processes(parent):
    """(pid, name) of each process whose parent is `parent`."""
    def child(pid):
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
        return int(stat[stat.rindex(")") + 2:].split()[1]) == parent
    return processes(child)


class PageServer:
    def __init__(self, port=PORT):
        self.pages = {}
        self.headers = {}  # path -> extra response headers
        self.delays = {}  # path -> seconds to wait before answering
        self.reports = queue.Queue()
        self.requests = []
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def handle(self):
                try:
                    super().handle()
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the page went away mid-request

            def _send(self, status, content_type, body, headers=()):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                for name, value in headers:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                server.requests.append(self.path)
                delay = server.delays.get(self.path.split("?")[0])
                if delay:
                    time.sleep(delay)
                page = server.pages.get(self.path.split("?")[0])
                if page is None:
                    self._send(404, "text/plain", b"not found")
                    return
                content_type, body = page
                self._send(200, content_type, body, server.headers.get(self.path.split("?")[0], ()))

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                if self.path == "/report":
                    server.reports.put(json.loads(body))
                self._send(204, "text/plain", b"")

        self.httpd = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def page(self, path, html, content_type="text/html; charset=utf-8"):
        body = html.encode() if isinstance(html, str) else html
        self.pages[path] = (content_type, body)

    def report(self, kind, timeout=90):
        """The next report of that kind (earlier ones of other kinds are kept)."""
        deadline = time.time() + timeout
        kept = []
        try:
            while True:
                left = deadline - time.time()
                if left <= 0:
                    raise AssertionError(f"no report {kind!r} within {timeout}s")
                try:
                    item = self.reports.get(timeout=left)
                except queue.Empty:
                    raise AssertionError(f"no report {kind!r} within {timeout}s")
                if item.get("kind") == kind:
                    return item.get("value")
                kept.append(item)
        finally:
            for item in kept:
                self.reports.put(item)

    def assert_nothing_more(self, *kinds, settle=2.0):
        """After the expected reports: waits `settle` seconds and fails if
        another report of those kinds arrived (an event delivered twice must
        not pass as the next one expected). Reports of other kinds are kept."""
        deadline = time.time() + settle
        kept, extra = [], []
        while True:
            left = deadline - time.time()
            if left <= 0:
                break
            try:
                item = self.reports.get(timeout=left)
            except queue.Empty:
                break
            (extra if item.get("kind") in kinds else kept).append(item)
        for item in kept:
            self.reports.put(item)
        if extra:
            raise AssertionError(f"further reports arrived: {extra}")

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class SessionBus:
    """A private session bus, so that the program's one-instance rule holds
    within a test, as in a desktop session, and never reaches another test's
    or the machine's programs."""

    # No service folders: nothing is started on demand (an accessibility
    # bus, settings daemons) that would outlive the test.
    CONFIG = """<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="pensly-e2e-bus-")
        config = os.path.join(self.dir.name, "bus.conf")
        with open(config, "w") as f:
            f.write(self.CONFIG)
        try:
            self.proc = subprocess.Popen(
                ["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        except FileNotFoundError:
            raise AssertionError("dbus-daemon is missing (Debian package dbus; run scripts/setup)")
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            raise AssertionError("dbus-daemon did not start")

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        self.proc.stdout.close()
        self.dir.cleanup()


class Shell:
    """The program under test, with a private home so nothing leaks between runs."""

    def __init__(self, extra_env=None, binary=None):
        self.home = tempfile.TemporaryDirectory(prefix="pensly-e2e-home-")
        env = dict(os.environ)
        env.update({"HOME": self.home.name, "XDG_DATA_HOME": self.home.name + "/data",
                    "XDG_CACHE_HOME": self.home.name + "/cache",
                    "XDG_CONFIG_HOME": self.home.name + "/config",
                    "NO_AT_BRIDGE": "1"})
        # A value of None removes the variable.
        for name, value in (extra_env or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        self.stderr_path = os.path.join(self.home.name, "stderr.txt")
        self.stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([binary or BINARY], env=env, stdout=subprocess.DEVNULL,
                                     stderr=self.stderr)

    def wait(self, timeout=30):
        return self.proc.wait(timeout=timeout)

    def terminate(self):
        self.proc.send_signal(signal.SIGTERM)

    def stderr_text(self):
        self.stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def end(self, timeout=30):
        """Ends a program the test left running as a user would (a sanitizer
        build checks for leaks only on a normal exit); its exit status (that
        of the kill if it hung), or None if it had already ended."""
        if self.proc.poll() is not None:
            return None
        self.terminate()
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.stderr.close()
        # WebKit's helper processes may still be writing their caches into
        # the home for a moment after the program ended; a failed clean-up
        # must not fail the test or keep the page server's port taken.
        for _ in range(20):
            try:
                self.home.cleanup()
                return
            except OSError:
                time.sleep(0.25)
        shutil.rmtree(self.home.name, ignore_errors=True)


class X11:
    """Just enough of the X display to find, measure, resize and close windows."""

    def __init__(self):
        from Xlib import X, display, protocol  # python3-xlib
        self.X, self.protocol = X, protocol
        self.display = display.Display()

    def windows(self, title):
        found = []
        root = self.display.screen().root
        stack = [root]
        while stack:
            w = stack.pop()
            try:
                name = w.get_wm_name()
                children = w.query_tree().children
            except Exception:
                continue
            if name == title:
                found.append(w)
            stack.extend(children)
        return found

    def wait_window(self, title, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = self.windows(title)
            if found:
                return found[0]
            time.sleep(0.1)
        raise AssertionError(f"no window titled {title!r}")

    def size(self, window):
        g = window.get_geometry()
        return g.width, g.height

    def resize(self, window, width, height):
        window.configure(width=width, height=height)
        self.display.sync()

    def close(self, window):
        """What a window manager does for the close button."""
        d = self.display
        event = self.protocol.event.ClientMessage(
            window=window, client_type=d.intern_atom("WM_PROTOCOLS"),
            data=(32, [d.intern_atom("WM_DELETE_WINDOW"), self.X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        d.sync()

    def key(self, window, keys):
        """Keyboard input through XTEST to the focused window."""
        window.set_input_focus(self.X.RevertToParent, self.X.CurrentTime)
        self.display.sync()
        subprocess.run(["xdotool", "key", "--clearmodifiers", keys], check=True)


class ShellTestCase(unittest.TestCase):
    """Starts a page server per test; `start()` launches the program."""

    def setUp(self):
        if not BINARY:
            self.fail("PENSLY_E2E_BINARY is not set (run the test through ctest)")
        self.server = PageServer()
        self.shells = []
        self.bus = None

    def tearDown(self):
        try:
            # A program still running ends normally here, and must end well.
            ended = [(shell, shell.end()) for shell in self.shells]
            failed = self._failed()
            for i, (shell, status) in enumerate(ended):
                if status not in (None, 0) or failed:
                    # Sanitizer reports go there, and the home is removed next.
                    print(f"\n--- standard error of program {i + 1} ---\n{shell.stderr_text()}",
                          file=sys.stderr)
            for shell, status in ended:
                shell.close()
            bad = [status for _, status in ended if status not in (None, 0)]
            self.assertEqual(bad, [], "a program left running did not end with status 0 on SIGTERM")
        finally:
            self.server.close()
            if self.bus:
                self.bus.close()

    def _failed(self):
        # The outcome's own flag is reset while tearDown runs, so the
        # failures recorded for this test are read instead.
        result = getattr(self._outcome, "result", None)
        recorded = getattr(result, "failures", []) + getattr(result, "errors", [])
        return any(test is self for test, _ in recorded)

    def session_bus(self):
        if not self.bus:
            self.bus = SessionBus()
        return self.bus.address

    def start(self, **kwargs):
        env = {"DBUS_SESSION_BUS_ADDRESS": self.session_bus()}
        env.update(kwargs.pop("extra_env", None) or {})
        shell = Shell(extra_env=env, **kwargs)
        self.shells.append(shell)
        return shell
