"""The smoke test of a Mac build (.github/workflows/macos.yml runs it; it
needs macOS): the end-to-end program starts against a page served here, the
page's first own script runs and one invoke answers; File > New Note reaches
a listener; Command-N, offered to the menu bar as a key-down event, is
matched by AppKit to New Note (the real key equivalent is installed); Quit
Pensly ends the program with status 0, and so does SIGTERM.

The menu bar is driven from inside the program, through the test-only hook
that the end-to-end build links (menu_hook.mm, fed through the FIFO named by
PENSLY_TEST_MENU_FIFO): nothing depends on which application is in front or
on the accessibility permission.

    PENSLY_E2E_BINARY=<build>/tests/e2e/pensly-e2e PENSLY_E2E_PORT=<port> \\
      python3 -m unittest -v smoke
"""
import errno
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import REPORT_JS, PageServer, Shell  # noqa: E402

PAGE = REPORT_JS + """
<script>
report('script', true);
let notes = 0;
(async () => {
  try {
    await window.__PENSLY__.event.listen('pensly://new-note', () => report('new-note', ++notes));
    report('version', await window.__PENSLY__.app.getVersion());
  } catch (e) {
    report('version', 'error: ' + String(e));
  }
})();
</script>"""


class MenuHook:
    """The writing end of the program's menu FIFO."""

    def __init__(self, shell, path):
        self.shell = shell
        self.fd = None
        deadline = time.monotonic() + 120
        # Opening without a reader fails (ENXIO) instead of waiting for ever.
        while self.fd is None:
            try:
                self.fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
            except OSError as e:
                if e.errno != errno.ENXIO or time.monotonic() > deadline:
                    raise AssertionError("the program never opened its menu FIFO:\n"
                                         + shell.stderr_text()) from e
                if shell.proc.poll() is not None:
                    raise AssertionError("the program ended:\n" + shell.stderr_text()) from e
                time.sleep(0.1)

    def send(self, line, timeout=60):
        """Writes a line and returns the program's answer to it."""
        os.write(self.fd, (line + "\n").encode())
        prefix = f"menu hook: {line}: "
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for text in self.shell.stderr_text().splitlines():
                if text.startswith(prefix):
                    return text[len(prefix):]
            time.sleep(0.1)
        raise AssertionError(f"no answer to {line!r}:\n" + self.shell.stderr_text())

    def close(self):
        if self.fd is not None:
            os.close(self.fd)


class Smoke(unittest.TestCase):
    def setUp(self):
        self.server = PageServer()
        self.addCleanup(self.server.close)
        self.server.page("/notes", PAGE)
        folder = tempfile.TemporaryDirectory(prefix="pensly-smoke-")
        self.addCleanup(folder.cleanup)
        fifo = os.path.join(folder.name, "menu")
        os.mkfifo(fifo)
        self.shell = Shell(extra_env={"PENSLY_TEST_MENU_FIFO": fifo})
        self.addCleanup(self.shell.close)
        self.assertTrue(self.server.report("script", timeout=120), self.shell.stderr_text())
        self.assertEqual(self.server.report("version"), "0.1.0")
        self.menu = MenuHook(self.shell, fifo)
        self.addCleanup(self.menu.close)

    def test_menu_items_and_key_equivalents_then_quit(self):
        self.assertEqual(self.menu.send("choose File/New Note"), "done")
        self.assertEqual(self.server.report("new-note"), 1)
        # AppKit finds Command-N among the installed key equivalents.
        self.assertEqual(self.menu.send("press n command"), "handled")
        self.assertEqual(self.server.report("new-note"), 2)
        # A key with no item is not taken.
        self.assertEqual(self.menu.send("press j command option control"), "not handled")
        self.assertEqual(self.menu.send("choose Pensly/Quit Pensly"), "done")
        self.assertEqual(self.shell.wait(timeout=30), 0, self.shell.stderr_text())

    def test_sigterm_ends_the_program_through_its_exit(self):
        self.shell.terminate()
        self.assertEqual(self.shell.wait(timeout=30), 0, self.shell.stderr_text())


if __name__ == "__main__":
    unittest.main()
