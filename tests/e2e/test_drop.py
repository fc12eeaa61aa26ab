"""Files dropped on the window reach the page as drag events, not as the
page's own drop events."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

from harness import REPORT_JS, ShellTestCase, X11

HERE = os.path.dirname(os.path.abspath(__file__))


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


class FileDrop(ShellTestCase):
    def test_dropped_file_yields_the_drop_event_with_its_path(self):
        self.server.page("/notes", REPORT_JS + """
<body style="margin:0;width:100vw;height:100vh">
<script>
document.addEventListener('drop', () => report('page-drop', true));
document.addEventListener('dragover', (e) => e.preventDefault());
(async () => {
  const ev = window.__PENSLY__.event;
  const target = {target: {kind: 'Webview', label: 'main'}};
  await ev.listen('shell://drag-enter', (e) => report('enter', e.payload), target);
  await ev.listen('shell://drag-drop', (e) => report('drop', e.payload), target);
  report('ready', true);
})();
</script></body>""")
        shell = self.start()
        self.server.report("ready")
        X11().wait_window("Pensly")
        with tempfile.NamedTemporaryFile(prefix="dropped note ", suffix=".txt") as dropped:
            source = subprocess.Popen([sys.executable, os.path.join(HERE, "drag_source.py"),
                                       dropped.name], stdout=subprocess.PIPE, text=True)
            try:
                self.assertEqual(source.stdout.readline().strip(), "ready")
                time.sleep(0.5)
                xdotool("mousemove", 1600, 200)
                xdotool("mousedown", 1)
                for x, y in ((1610, 210), (1630, 230), (900, 400), (600, 400), (610, 410)):
                    xdotool("mousemove", x, y)
                    time.sleep(0.3)
                xdotool("mouseup", 1)
                enter = self.server.report("enter")
                self.assertEqual(enter["paths"], [dropped.name])
                drop = self.server.report("drop")
                self.assertEqual(drop["paths"], [dropped.name])
                self.assertEqual(set(drop["position"]), {"x", "y"})
                self.server.assert_nothing_more("page-drop")
            finally:
                source.kill()
                source.wait()
        shell.terminate()
        self.assertEqual(shell.wait(), 0)


if __name__ == "__main__":
    unittest.main()
