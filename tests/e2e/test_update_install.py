"""A whole update in a real WebKitGTK page: the page checks a signed feed
served over TLS, downloads the release with progress events and installs it
over the program's application folder, which then holds the new version; a
relaunch from the page then runs that new version; and an install whose
target is a shared folder is refused without touching it."""
import json
import os
import shutil
import signal
import tempfile
import time
import unittest
from http.server import BaseHTTPRequestHandler

import release_feed
from harness import BINARY, REPORT_JS, ShellTestCase
from release_feed import FEED_PORT, IDENTIFIER, KEYS, RELEASE_NAME, tree

# The same program allowed to relaunch from its page, and its next release,
# identical but for the version it claims (0.2.0).
RELAUNCH_BINARY = os.environ.get("PENSLY_E2E_RELAUNCH_BINARY", "")
NEXT_BINARY = os.environ.get("PENSLY_E2E_NEXT_BINARY", "")


class FeedServer:
    """The release feed and archive, over TLS with the test CA's certificate."""

    def __init__(self, files):
        self.requests = []
        requests = self.requests

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                requests.append(self.path)
                content_type, body = files.get(self.path, ("text/plain", None))
                if body is None:
                    self.send_response(404)
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.httpd = release_feed.serve_feed(Handler)

    def close(self):
        release_feed.close_feed(self.httpd)


def processes_of(program):
    pids = []
    for entry in os.listdir("/proc"):
        try:
            if entry.isdigit() and os.readlink(f"/proc/{entry}/exe") == program:
                pids.append(int(entry))
        except OSError:
            pass  # gone meanwhile, or a zombie
    return pids


def end_processes_of(program):
    """Ends every process running `program` (the relaunched one is not ours
    to wait for) and says how many there were."""
    pids = processes_of(program)
    for pid in pids:
        os.kill(pid, signal.SIGTERM)
    deadline = time.time() + 30
    while processes_of(program) and time.time() < deadline:
        time.sleep(0.1)
    return len(pids)


class UpdateInstall(ShellTestCase):
    def setUp(self):
        super().setUp()
        if not KEYS:
            self.fail("PENSLY_E2E_KEYS is not set: run through ctest")
        self.work = tempfile.TemporaryDirectory(prefix="pensly-e2e-update-")
        self.addCleanup(self.work.cleanup)

    def install(self, binary):
        """An installed application folder holding `binary` as its program."""
        return release_feed.install(self.work.name, binary)

    def publish(self, program=None):
        """Signs a release folder of another name and serves it with its feed."""
        release = os.path.join(self.work.name, RELEASE_NAME)
        os.makedirs(os.path.join(release, "data"))
        if program:
            os.makedirs(os.path.join(release, "bin"))
            release_feed.strip_into(program, os.path.join(release, "bin", "pensly"))
        release_feed.mark_application(release)
        with open(os.path.join(release, "VERSION"), "w") as f:
            f.write("0.2.0")
        with open(os.path.join(release, "data", "notes.txt"), "w") as f:
            f.write("new data\n" * 5000)
        archive = os.path.join(self.work.name, "pensly.tar.gz")
        signature, archive_bytes = release_feed.sign(release, archive)
        feed = {"version": "v0.2.0", "notes": "New things", "pub_date": "2026-12-01T10:00:00Z",
                "platforms": {"linux-x86_64": {
                    "url": f"https://127.0.0.1:{FEED_PORT}/downloads/pensly.tar.gz",
                    "signature": signature}}}
        server = FeedServer({
            "/downloads/latest.json": ("application/json", json.dumps(feed).encode()),
            "/downloads/pensly.tar.gz": ("application/gzip", archive_bytes),
        })
        self.addCleanup(server.close)
        return archive_bytes, server

    def test_check_download_with_progress_and_install_replace_the_folder(self):
        # The installed application folder: marker, program, a VERSION file.
        installed, program = self.install(BINARY)
        with open(os.path.join(installed, "VERSION"), "w") as f:
            f.write("0.1.0")
        # What a killed install left beside it, removed at start-up.
        leftover = os.path.join(self.work.name, "pensly-new-app-Kil1ed")
        os.makedirs(os.path.join(leftover, "half"))
        # Work folders go beside the application, never to the temporary
        # folder.
        tmp = os.path.join(self.work.name, "tmp")
        os.makedirs(tmp)
        # The release's program must answer the install's preflight.
        archive_bytes, _ = self.publish(program=NEXT_BINARY)

        self.server.page("/notes", REPORT_JS + """
<script>
window.addEventListener('load', async () => {
  try {
    const update = await window.__PENSLY__.updater.check();
    report('offer', {version: update.version, currentVersion: update.currentVersion,
                     body: update.body, date: update.date});
    const events = [];
    await update.downloadAndInstall((e) => events.push(e));
    report('installed', events);
  } catch (e) {
    report('failed', String(e));
  }
});
</script>""")
        shell = self.start(binary=program, extra_env={"TMPDIR": tmp})
        offer = self.server.report("offer")
        self.assertEqual(offer["version"], "0.2.0")
        self.assertEqual(offer["currentVersion"], "0.1.0")
        self.assertEqual(offer["body"], "New things")
        self.assertFalse(os.path.exists(leftover), "start-up removes what a killed install left")
        events = self.server.report("installed", timeout=60)
        self.assertEqual(events[0], {"event": "Started",
                                     "data": {"contentLength": len(archive_bytes)}})
        self.assertEqual(events[-1], {"event": "Finished"})
        self.assertEqual(sum(e["data"]["chunkLength"] for e in events[1:-1]), len(archive_bytes))
        with open(os.path.join(installed, "VERSION")) as f:
            self.assertEqual(f.read(), "0.2.0")
        self.assertTrue(os.path.isfile(os.path.join(installed, "data", "notes.txt")))
        # Nothing relaunches: the old version keeps running until it ends.
        self.assertIsNone(shell.proc.poll())
        shell.terminate()
        self.assertEqual(shell.wait(), 0)
        self.assertEqual(sorted(os.listdir(self.work.name)),
                         ["Pensly", "Pensly-0.2.0", "pensly.tar.gz", "pensly.tar.gz.minisig",
                          "tmp"])
        self.assertEqual(os.listdir(tmp), [])

    def test_an_installed_update_relaunches_into_the_new_version(self):
        if not (RELAUNCH_BINARY and NEXT_BINARY):
            self.fail("PENSLY_E2E_RELAUNCH_BINARY and PENSLY_E2E_NEXT_BINARY are not set: "
                      "run through ctest")
        _, program = self.install(RELAUNCH_BINARY)
        self.addCleanup(end_processes_of, program)
        self.publish(program=NEXT_BINARY)

        self.server.page("/notes", REPORT_JS + """
<script>
window.addEventListener('load', async () => {
  const api = window.__PENSLY__;
  const version = await api.app.getVersion();
  report('started', version);
  if (version !== '0.1.0') return;
  try {
    const update = await api.updater.check();
    await update.downloadAndInstall(() => {});
    await api.process.relaunch();
  } catch (e) {
    report('failed', String(e));
  }
});
</script>""")
        shell = self.start(binary=program)
        self.assertEqual(self.server.report("started"), "0.1.0")
        self.assertEqual(self.server.report("started", timeout=90), "0.2.0",
                         "the relaunch runs the installed version from the same path")
        self.assertEqual(shell.wait(), 0, "the first instance ends with 0")
        self.assertEqual(end_processes_of(program), 1, "exactly one new instance runs")

    def test_install_into_a_shared_folder_is_refused(self):
        # The program copied into a folder among other files, no marker.
        shared = os.path.join(self.work.name, "shared")
        os.makedirs(os.path.join(shared, "notes"))
        program = os.path.join(shared, "pensly")
        shutil.copy2(BINARY, program)
        for name, text in [("other-tool", "#!/bin/sh\n"), ("notes/mine.txt", "keep me")]:
            with open(os.path.join(shared, name), "w") as f:
                f.write(text)
        os.symlink("other-tool", os.path.join(shared, "tool-link"))
        _, feed = self.publish()
        before = tree(self.work.name)

        self.server.page("/notes", REPORT_JS + """
<script>
window.addEventListener('load', async () => {
  const update = await window.__PENSLY__.updater.check();
  try {
    await update.downloadAndInstall(() => {});
    report('first', 'installed');
  } catch (e) {
    report('first', String(e));
  }
  try {
    await update.download(() => {});
    await update.install();
    report('second', 'installed');
  } catch (e) {
    report('second', String(e));
  }
});
</script>""")
        shell = self.start(binary=program)
        refusal = (f"{shared} is not a Pensly application folder for {IDENTIFIER}; "
                   "refusing to replace it")
        self.assertEqual(self.server.report("first"), refusal)
        self.assertEqual(self.server.report("second", timeout=60), refusal)
        # Refused before its download; the second attempt downloaded, then
        # was refused.
        self.assertEqual(feed.requests.count("/downloads/pensly.tar.gz"), 1)
        self.assertIsNone(shell.proc.poll())
        shell.terminate()
        self.assertEqual(shell.wait(), 0)
        self.assertEqual(tree(self.work.name), before)


if __name__ == "__main__":
    unittest.main()
