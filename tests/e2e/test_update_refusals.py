"""Updates the program must refuse, in a real WebKitGTK page against a feed
served over TLS: a signature by another key, an archive changed after it was
signed, a signed archive that would write outside its folder, and a copy
marked as installed by the system's package manager. Each leaves the
application folder as it was."""
import io
import json
import os
import subprocess
import tarfile
import tempfile
import unittest

from harness import BINARY, REPORT_JS, ShellTestCase
from release_feed import FEED_PORT, KEYS, RELEASE_NAME, install, mark_application, signature, tree
from test_update_install import FeedServer


def page(offers):
    """Tries `offers` updates in turn (the feed answers with the next one each
    time) and reports how each ended."""
    return REPORT_JS + """
<script>
window.addEventListener('load', async () => {
  const outcomes = [];
  for (let i = 0; i < OFFERS; i++) {
    try {
      const update = await window.__PENSLY__.updater.check();
      await update.downloadAndInstall(() => {});
      outcomes.push('installed');
    } catch (e) {
      outcomes.push(String(e));
    }
  }
  report('outcomes', outcomes);
});
</script>""".replace("OFFERS", str(offers))


class Feeds:
    """What FeedServer serves: the feed answers with the next of a list of
    feeds at each request; other paths are plain files."""

    def __init__(self, feeds, files):
        self.feeds, self.files = list(feeds), files

    def get(self, path, default):
        if path == "/downloads/latest.json" and self.feeds:
            return "application/json", json.dumps(self.feeds.pop(0)).encode()
        return self.files.get(path, default)


def feed(path, signature):
    return {"version": "0.2.0", "pub_date": "2026-12-01T10:00:00Z",
            "platforms": {"linux-x86_64": {
                "url": f"https://127.0.0.1:{FEED_PORT}/downloads/{path}", "signature": signature}}}


class UpdateRefusals(ShellTestCase):
    def setUp(self):
        super().setUp()
        if not KEYS:
            self.fail("PENSLY_E2E_KEYS is not set: run through ctest")
        # The application folder lives alone in `apps`; releases are made
        # elsewhere, so that a refusal can be shown to leave `apps` as it was.
        self.apps = tempfile.TemporaryDirectory(prefix="pensly-e2e-apps-")
        self.addCleanup(self.apps.cleanup)
        self.made = tempfile.TemporaryDirectory(prefix="pensly-e2e-releases-")
        self.addCleanup(self.made.cleanup)

    def install(self, marker=None):
        folder, program = install(self.apps.name, BINARY)
        with open(os.path.join(folder, "VERSION"), "w") as f:
            f.write("0.1.0")
        if marker:
            # What the packaging step does to the copy it puts in a .deb.
            prefix = b"__PENSLY_BUNDLE_MARKER__"
            image = self.read(program)
            self.assertIn(prefix + b"UNK", image)
            with open(program, "wb") as f:
                f.write(image.replace(prefix + b"UNK", prefix + marker))
        return program

    def archive(self, name, hostile=False):
        """A release archive; a hostile one also holds an entry that climbs
        out of the folder it is unpacked into."""
        release = os.path.join(self.made.name, name, RELEASE_NAME)
        os.makedirs(release)
        mark_application(release)
        with open(os.path.join(release, "VERSION"), "w") as f:
            f.write("0.2.0")
        path = os.path.join(self.made.name, name + ".tar.gz")
        with tarfile.open(path, "w:gz") as tar:
            tar.add(release, arcname=RELEASE_NAME)
            if hostile:
                text = b"written outside\n"
                entry = tarfile.TarInfo(RELEASE_NAME + "/../../escaped.txt")
                entry.size = len(text)
                tar.addfile(entry, io.BytesIO(text))
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_another_key_a_changed_archive_and_a_hostile_archive_are_refused(self):
        self.install()
        other_key = os.path.join(self.made.name, "other.key")
        subprocess.run(["minisign", "-G", "-W", "-p", other_key + ".pub", "-s", other_key],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        plain = self.archive("plain")
        by_other = signature(plain, other_key)
        by_us = signature(plain)
        changed = bytearray(self.read(plain))
        changed[len(changed) // 2] ^= 0x01
        hostile = self.archive("hostile", hostile=True)
        hostile_signature = signature(hostile)
        server = FeedServer(Feeds(
            [feed("other-key.tar.gz", by_other), feed("changed.tar.gz", by_us),
             feed("hostile.tar.gz", hostile_signature)],
            {"/downloads/other-key.tar.gz": ("application/gzip", self.read(plain)),
             "/downloads/changed.tar.gz": ("application/gzip", bytes(changed)),
             "/downloads/hostile.tar.gz": ("application/gzip", self.read(hostile))}))
        self.addCleanup(server.close)
        before = tree(self.apps.name)
        self.server.page("/notes", page(3))
        shell = self.start(binary=os.path.join(self.apps.name, "Pensly", "bin", "pensly"))
        outcomes = self.server.report("outcomes", timeout=120)
        self.assertEqual(len(outcomes), 3, outcomes)
        self.assertEqual(outcomes[0], "The signature was created with a different key than the "
                                      "one provided")
        self.assertEqual(outcomes[1], "The signature verification failed")
        self.assertRegex(outcomes[2], r"^failed to unpack `Pensly-0\.2\.0/\.\./\.\./escaped\.txt` "
                                      r"into `.*`: path has a parent-directory component$")
        self.assertEqual(tree(self.apps.name), before)
        self.assertFalse(os.path.exists(os.path.join(self.made.name, "escaped.txt")))
        self.assertIsNone(shell.proc.poll())

    def test_a_copy_installed_by_the_package_manager_does_not_update_itself(self):
        program = self.install(marker=b"DEB")
        plain = self.archive("plain")
        server = FeedServer(Feeds([feed("plain.tar.gz", signature(plain))],
                                  {"/downloads/plain.tar.gz": ("application/gzip", self.read(plain))}))
        self.addCleanup(server.close)
        before = tree(self.apps.name)
        self.server.page("/notes", page(1))
        shell = self.start(binary=program)
        self.assertEqual(self.server.report("outcomes", timeout=120), [
            "This copy of Pensly was installed by the system's package manager; update it "
            "through the package manager"])
        self.assertEqual(tree(self.apps.name), before)
        self.assertIsNone(shell.proc.poll())


if __name__ == "__main__":
    unittest.main()
