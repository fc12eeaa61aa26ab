"""The updater's page API in a real WebKitGTK page: the member's shape and
its refusals. Here nothing answers at the compiled-in feed address, so a check
fails in the transport and names the feed URL; the whole update against a
served, signed feed is test_update_install.py."""
import unittest

from harness import ORIGIN, PORT, REPORT_JS, ShellTestCase

FEED = f"https://127.0.0.1:{PORT + 1}/downloads/latest.json"

UPDATER_PAGE = REPORT_JS + """
<script>
window.addEventListener('load', async () => {
  const out = {};
  const api = window.__PENSLY__;
  const updater = api && api.updater;
  out.hasUpdater = !!updater && typeof updater.check === 'function' && typeof updater.Update === 'function';
  try { api.updater = null; } catch (e) {}
  out.readOnly = api.updater === updater;
  try {
    await updater.check({ headers: { 'X-Test': '1' }, timeout: 10000 });
    out.check = 'resolved';
  } catch (e) {
    out.check = String(e);
  }
  const offer = new updater.Update({ rid: 1, currentVersion: '0.1.0', version: '9.9.9', date: null, body: null, rawJson: {} });
  out.extendsResource = offer instanceof api.core.Resource && offer.available === true;
  try {
    await offer.install();
    out.install = 'resolved';
  } catch (e) {
    out.install = e instanceof Error ? e.message : 'not an Error: ' + String(e);
  }
  const events = [];
  try {
    await offer.download((e) => events.push(e));
    out.download = 'resolved';
  } catch (e) {
    out.download = String(e);
  }
  out.events = events.length;
  try {
    await api.core.invoke('plugin:updater|install', { updateRid: 1 });
    out.args = 'resolved';
  } catch (e) {
    out.args = String(e);
  }
  report('updater', out);
});
</script>
"""


class UpdaterPageApi(ShellTestCase):
    def test_page_api_and_commands(self):
        self.server.page("/notes", UPDATER_PAGE)
        shell = self.start()
        out = self.server.report("updater", timeout=60)
        self.assertTrue(out["hasUpdater"], out)
        self.assertTrue(out["readOnly"], out)
        self.assertEqual(out["check"], f"error sending request for url ({FEED})")
        self.assertTrue(out["extendsResource"], out)
        self.assertEqual(out["install"], "Update.install called before Update.download")
        self.assertEqual(out["download"], "The resource id 1 is invalid.")
        self.assertEqual(out["events"], 0)
        self.assertEqual(out["args"], "invalid args `bytesRid` for command `install`: "
                                      "command install missing required key bytesRid")
        # Nothing above ends or disturbs the program.
        self.assertIsNone(shell.proc.poll())


if __name__ == "__main__":
    unittest.main()
