"""A new document starts clean: what the page before it subscribed to goes
with it, so the window's close button works again once the page that asked
to decide the close is gone (a reload, or the reload after the web process
ended)."""
import os
import signal
import time
import unittest

from harness import REPORT_JS, ShellTestCase, X11, child_processes

# The first document takes over the close button and keeps the window open;
# it then reloads. The second document subscribes to nothing.
PAGE = REPORT_JS + """
<script>
(async () => {
  if (sessionStorage.getItem('reloaded') === null) {
    await window.__PENSLY__.window.getCurrentWindow().onCloseRequested((event) => {
      event.preventDefault();
    });
    report('listening', true);
    if (%s) { sessionStorage.setItem('reloaded', '1'); location.reload(); }
  } else {
    report('second', true);
  }
})().catch((e) => report('listening', String(e)));
</script>"""


def web_processes(parent):
    """The web content processes the program started."""
    return [pid for pid, name in child_processes(parent) if name.startswith("WebKitWebProces")]


class NewDocument(ShellTestCase):
    def close_closes(self, shell):
        x = X11()
        window = x.wait_window("Pensly")
        # The new document's scripts are in: ask as the window manager does.
        x.close(window)
        self.assertEqual(shell.wait(timeout=60), 0)

    def test_after_a_reload_the_close_button_closes(self):
        self.server.page("/notes", PAGE % "true")
        shell = self.start()
        self.assertIs(self.server.report("listening", timeout=60), True)
        self.assertIs(self.server.report("second", timeout=60), True)
        self.close_closes(shell)

    def test_after_the_web_process_ends_the_reloaded_page_lets_the_window_close(self):
        self.server.page("/notes", PAGE % "false")
        # The reload must fetch the page again rather than show it from cache.
        self.server.headers["/notes"] = [("Cache-Control", "no-store")]
        shell = self.start()
        self.assertIs(self.server.report("listening", timeout=60), True)
        # The first document stays; its process is killed, and the shell
        # reloads the page into a new one.
        x = X11()
        window = x.wait_window("Pensly")
        x.close(window)
        time.sleep(1.0)
        self.assertIsNone(shell.proc.poll(), "the page's close handler did not keep the window")
        processes = []
        deadline = time.time() + 30
        while not processes and time.time() < deadline:
            processes = web_processes(shell.proc.pid)
            time.sleep(0.1)
        self.assertTrue(processes, "no web process of the program found")
        # The page served from now on subscribes to nothing.
        self.server.page("/notes", REPORT_JS + "<script>report('second', true);</script>")
        for pid in processes:
            os.kill(pid, signal.SIGKILL)
        self.assertIs(self.server.report("second", timeout=60), True)
        self.close_closes(shell)


if __name__ == "__main__":
    unittest.main()
