"""The main window and the page it hosts, in a real WebKitGTK window."""
import importlib.util
import os
import time
import unittest

from harness import REPORT_JS, ShellTestCase, X11, wait_for

FILE_BODY = b"\x00\x01binary, not to be downloaded"
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def application_icon():
    """icons/32x32.png as (width, height, RGBA), decoded as the build does."""
    spec = importlib.util.spec_from_file_location(
        "png_to_rgba", os.path.join(SOURCE, "cmake", "png_to_rgba.py"))
    png = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(png)
    with open(os.path.join(SOURCE, "icons", "32x32.png"), "rb") as f:
        return png.decode(f.read())


def window_icon(x, window):
    """The first image of the window's _NET_WM_ICON, as (width, height, RGBA)."""
    prop = window.get_full_property(x.display.intern_atom("_NET_WM_ICON"), x.X.AnyPropertyType)
    if prop is None:
        return None
    width, height, *argb = prop.value
    rgba = bytearray()
    for p in argb[:width * height]:
        rgba += bytes(((p >> 16) & 255, (p >> 8) & 255, p & 255, (p >> 24) & 255))
    return width, height, bytes(rgba)


def visible(rgba):
    """The pixels with the colour of fully transparent ones left out."""
    return [tuple(rgba[i:i + 4]) if rgba[i + 3] else (0, 0, 0, 0) for i in range(0, len(rgba), 4)]


class MainWindow(ShellTestCase):
    def test_window_title_size_minimum_and_page_globals(self):
        # The page's first own script sees the labels the shell put there.
        self.server.page("/notes", REPORT_JS + """
<script>
report('first-script', {
  shell: window.__PENSLY_SHELL__ === true,
  markerWritable: Object.getOwnPropertyDescriptor(window, '__PENSLY_SHELL__')?.writable,
  metadata: window.__PENSLY_BRIDGE__ && window.__PENSLY_BRIDGE__.metadata,
  plugins: typeof (window.__PENSLY_BRIDGE__ && window.__PENSLY_BRIDGE__.plugins),
});
</script>""")
        shell = self.start()
        found = self.server.report("first-script")
        self.assertTrue(found["shell"])
        self.assertFalse(found["markerWritable"])
        self.assertEqual(found["metadata"], {"currentWindow": {"label": "main"},
                                             "currentWebview": {"label": "main"}})
        self.assertEqual(found["plugins"], "object")

        x = X11()
        window = x.wait_window("Pensly")
        self.assertEqual(x.size(window), (1280, 840))
        # The window carries the application's icon, pixel for pixel.
        shown = window_icon(x, window)
        self.assertIsNotNone(shown, "the window has no icon")
        width, height, rgba = application_icon()
        self.assertEqual(shown[:2], (width, height))
        self.assertEqual(visible(shown[2]), visible(rgba))
        x.resize(window, 400, 300)
        # The display applies the request at once; the window then goes back
        # to its minimum. Wait for that (a window without a minimum stays at
        # 400 x 300 and times out), then check it still holds a while later.
        def resized_to_the_minimum():
            width, height = x.size(window)
            return (width, height) != (1280, 840) and width >= 900 and height >= 600
        wait_for(resized_to_the_minimum, what="the window to hold its minimum size")
        time.sleep(2)
        width, height = x.size(window)
        self.assertGreaterEqual(width, 900)
        self.assertGreaterEqual(height, 600)

        x.close(window)
        self.assertEqual(shell.wait(), 0)

    def test_new_windows_and_script_dialogs_return_at_once(self):
        self.server.page("/notes", REPORT_JS + """
<script>
const opened = window.open('/elsewhere', '_blank');
const started = performance.now();
const answers = {confirm: confirm('sure?'), prompt: prompt('name?', 'x'),
                 alert: alert('hello')};
report('dialogs', {opened: opened === null, answers,
                   waited: performance.now() - started});
</script>""")
        shell = self.start()
        found = self.server.report("dialogs")
        self.assertTrue(found["opened"])
        self.assertEqual(found["answers"], {"confirm": False, "prompt": None})
        self.assertLess(found["waited"], 2000)
        # Nothing else opens, even a while later.
        time.sleep(3)
        self.assertEqual(len(X11().windows("Pensly")), 1)
        self.assertNotIn("/elsewhere", self.server.requests)
        shell.terminate()
        self.assertEqual(shell.wait(), 0)

    def test_downloads_do_not_start_and_the_page_stays(self):
        self.server.page("/file.bin", FILE_BODY, "application/octet-stream")
        self.server.page("/notes", REPORT_JS + """
<script>
if (!sessionStorage.getItem('went')) {
  sessionStorage.setItem('went', '1');
  window.addEventListener('load', () => { location.href = '/file.bin';
    setTimeout(() => report('stayed', location.pathname), 1500); });
} else { report('reloaded', true); }
</script>""")
        shell = self.start()
        self.assertEqual(self.server.report("stayed"), "/notes")
        self.assertIn("/file.bin", self.server.requests)
        shell.terminate()
        self.assertEqual(shell.wait(), 0)
        # A download that started would have written the file (or a part of
        # it) somewhere in the home, whatever folder it chose.
        written = []
        for folder, _, files in os.walk(shell.home.name):
            for name in files:
                path = os.path.join(folder, name)
                if not os.path.isfile(path) or os.path.islink(path):
                    continue
                with open(path, "rb") as f:
                    head = f.read(len(FILE_BODY) + 1)
                if "file.bin" in name or head == FILE_BODY:
                    written.append(path)
        self.assertEqual(written, [])

    def test_sigterm_ends_with_status_zero(self):
        self.server.page("/notes", REPORT_JS + "<script>report('up', 1)</script>")
        shell = self.start()
        self.server.report("up")
        shell.terminate()
        self.assertEqual(shell.wait(), 0)


if __name__ == "__main__":
    unittest.main()
