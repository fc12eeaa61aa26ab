"""A whole update in a real WebKitGTK page: the page checks a signed feed
served over TLS, downloads the release with progress events and installs it
over the program's own folder, which then holds the new version."""
import base64
import json
import os
import shutil
import ssl
import subprocess
import tarfile
import tempfile
import threading
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from harness import BINARY, PORT, REPORT_JS, ShellTestCase

KEYS = os.environ.get("PENSLY_E2E_KEYS", "")
FEED_PORT = PORT + 1


class FeedServer:
    """The release feed and archive, over TLS with the test CA's certificate."""

    def __init__(self, files):
        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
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

        self.httpd = ThreadingHTTPServer(("127.0.0.1", FEED_PORT), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(KEYS, "server.pem"), os.path.join(KEYS, "server.key"))
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class UpdateInstall(ShellTestCase):
    def test_check_download_with_progress_and_install_replace_the_folder(self):
        if not KEYS:
            self.skipTest("PENSLY_E2E_KEYS is not set")
        work = tempfile.TemporaryDirectory(prefix="pensly-e2e-update-")
        self.addCleanup(work.cleanup)
        # The installed application: this test's own copy of the program.
        installed = os.path.join(work.name, "Pensly")
        os.makedirs(installed)
        program = os.path.join(installed, "pensly")
        shutil.copy2(BINARY, program)
        with open(os.path.join(installed, "VERSION"), "w") as f:
            f.write("0.1.0")

        # The release: a folder of another name, packed, signed with minisign.
        release = os.path.join(work.name, "Pensly-0.2.0")
        os.makedirs(os.path.join(release, "data"))
        with open(os.path.join(release, "VERSION"), "w") as f:
            f.write("0.2.0")
        with open(os.path.join(release, "data", "notes.txt"), "w") as f:
            f.write("new data\n" * 5000)
        archive = os.path.join(work.name, "pensly.tar.gz")
        with tarfile.open(archive, "w:gz") as tar:
            tar.add(release, arcname="Pensly-0.2.0")
        subprocess.run(["minisign", "-S", "-s", os.path.join(KEYS, "release.key"), "-m", archive],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        with open(archive + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        with open(archive, "rb") as f:
            archive_bytes = f.read()
        feed = {"version": "v0.2.0", "notes": "New things", "pub_date": "2026-12-01T10:00:00Z",
                "platforms": {"linux-x86_64": {
                    "url": f"https://127.0.0.1:{FEED_PORT}/downloads/pensly.tar.gz",
                    "signature": signature}}}
        server = FeedServer({
            "/downloads/latest.json": ("application/json", json.dumps(feed).encode()),
            "/downloads/pensly.tar.gz": ("application/gzip", archive_bytes),
        })
        self.addCleanup(server.close)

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
        shell = self.start(binary=program, extra_env={"TMPDIR": work.name})
        offer = self.server.report("offer")
        self.assertEqual(offer["version"], "0.2.0")
        self.assertEqual(offer["currentVersion"], "0.1.0")
        self.assertEqual(offer["body"], "New things")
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
        self.assertEqual(sorted(os.listdir(work.name)),
                         ["Pensly", "Pensly-0.2.0", "pensly.tar.gz", "pensly.tar.gz.minisig"])


if __name__ == "__main__":
    unittest.main()
