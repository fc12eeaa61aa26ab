"""The smoke test of a Mac build (.github/workflows/macos.yml runs it; it
needs macOS): the end-to-end program starts against a page served here, the
page's first own script runs, one invoke answers, New Note (Command-N)
reaches a listener, and Quit Pensly (Command-Q) ends the program with
status 0. The keys go through System Events, which needs the accessibility
permission that hosted macOS runners grant to their shell.

    PENSLY_E2E_BINARY=<build>/tests/e2e/pensly-e2e PENSLY_E2E_PORT=<port> \\
      python3 -m unittest -v smoke
"""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import REPORT_JS, PageServer, Shell  # noqa: E402

PAGE = REPORT_JS + """
<script>
report('script', true);
(async () => {
  try {
    await window.__PENSLY__.event.listen('pensly://new-note', () => report('new-note', true));
    report('version', await window.__PENSLY__.app.getVersion());
  } catch (e) {
    report('version', 'error: ' + String(e));
  }
})();
</script>"""


def command_key(key):
    subprocess.run(["osascript", "-e",
                    f'tell application "System Events" to keystroke "{key}" using command down'],
                   check=True)


class Smoke(unittest.TestCase):
    def test_start_invoke_new_note_quit(self):
        server = PageServer()
        self.addCleanup(server.close)
        server.page("/notes", PAGE)
        shell = Shell()
        self.addCleanup(shell.close)
        self.assertTrue(server.report("script", timeout=120), shell.stderr_text())
        self.assertEqual(server.report("version"), "0.1.0")
        command_key("n")
        self.assertTrue(server.report("new-note"))
        command_key("q")
        self.assertEqual(shell.wait(timeout=30), 0, shell.stderr_text())


if __name__ == "__main__":
    unittest.main()
