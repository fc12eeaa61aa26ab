"""The page API package in the real shell: a page that imports @pensly/api and
is bundled by esbuild (tests/web) calls a command, hears its own event (a
once handler only the first time), checks the test's feed and downloads the
offer with progress over a channel, gets a PenslyError it can branch on for
a command its window may not call, and asks what the shell supports."""
import base64
import io
import json
import os
import subprocess
import tarfile
import tempfile
import unittest

from harness import PORT, REPORT_JS, ShellTestCase
from test_update_install import KEYS, FeedServer

BUNDLE = os.environ.get("PENSLY_WEB_BUNDLE", "")


def signed_release(work):
    """A small release archive and its minisign signature, base64 as a feed wants it."""
    data = b"0.2.0"
    archive = os.path.join(work, "pensly.tar.gz")
    with tarfile.open(archive, "w:gz") as tar:
        info = tarfile.TarInfo("Pensly-0.2.0/VERSION")
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    subprocess.run(["minisign", "-S", "-s", os.path.join(KEYS, "release.key"), "-m", archive],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    with open(archive + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    with open(archive, "rb") as f:
        return f.read(), signature


class WebApiPackage(ShellTestCase):
    def test_bundled_page_uses_the_shell(self):
        self.assertTrue(BUNDLE and os.path.isfile(BUNDLE),
                        "PENSLY_WEB_BUNDLE names no bundle (the web_api_prepare test makes it)")
        self.assertTrue(KEYS, "PENSLY_E2E_KEYS is not set")
        work = tempfile.TemporaryDirectory(prefix="pensly-e2e-web-api-")
        self.addCleanup(work.cleanup)
        archive, signature = signed_release(work.name)
        feed = {"version": "0.2.0", "notes": "Newer", "pub_date": "2026-12-01T10:00:00Z",
                "platforms": {"linux-x86_64": {
                    "url": f"https://127.0.0.1:{PORT + 1}/downloads/pensly.tar.gz",
                    "signature": signature}}}
        server = FeedServer({
            "/downloads/latest.json": ("application/json", json.dumps(feed).encode()),
            "/downloads/pensly.tar.gz": ("application/gzip", archive),
        })
        self.addCleanup(server.close)
        with open(BUNDLE, "rb") as f:
            self.server.page("/page.js", f.read(), "text/javascript")
        self.server.page("/notes", REPORT_JS + '<pre id="result">pending</pre><script src="/page.js"></script>')

        shell = self.start()
        out = self.server.report("web-api", timeout=60)
        self.assertEqual(out["isPensly"], True)
        self.assertEqual(out["invoke"], {"value": "0.1.0"})
        self.assertEqual(out["event"], {"value": {"n": 1}})
        update = out["update"]["value"]
        self.assertEqual((update["version"], update["currentVersion"]), ("0.2.0", "0.1.0"))
        self.assertEqual(update["events"][0], "Started")
        self.assertEqual(update["events"][-1], "Finished")
        self.assertIn("Progress", update["events"])
        self.assertTrue(out["channel"])
        self.assertEqual(out["once"], {"value": [1]})
        self.assertEqual(out["denied"], {
            "error": "PenslyError: Command plugin:process|restart not allowed by ACL",
            "code": "not-allowed", "command": "plugin:process|restart"})
        # The package was made from this shell: one version.
        self.assertEqual(out["version"], out["invoke"]["value"])
        self.assertEqual(out["supports"], {"shellOpen": True, "updaterCheck": True, "clipboard": False})
        shell.terminate()
        self.assertEqual(shell.wait(), 0)


if __name__ == "__main__":
    unittest.main()
