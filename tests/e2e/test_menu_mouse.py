"""The native menu chosen with the mouse, in a real WebKitGTK window: a click
on File, then on New Note, reaches the page once, as the shortcut does."""
import subprocess
import time
import unittest

from harness import REPORT_JS, ShellTestCase, X11, wait_for

PAGE = REPORT_JS + """
<script>
(async () => {
  await window.__PENSLY__.event.listen('pensly://new-note', () => report('new-note', true));
  report('ready', window.innerHeight);
})().catch((e) => report('ready', String(e)));
</script>"""


def menus(x):
    """Mapped override-redirect windows (GTK's open menus): id -> (x, y)."""
    found = {}
    for w in x.display.screen().root.query_tree().children:
        try:
            attrs = w.get_attributes()
            g = w.get_geometry()
        except Exception:
            continue
        if attrs.override_redirect and attrs.map_state == x.X.IsViewable and g.height > 20:
            found[w.id] = (g.x, g.y)
    return found


def pointer(*args):
    subprocess.run(["xdotool", "mousemove", "--sync", *map(str, args)], check=True)


class MenuWithTheMouse(ShellTestCase):
    def test_file_new_note_clicked_reaches_the_page_once(self):
        self.server.page("/notes", PAGE)
        shell = self.start()
        inner_height = self.server.report("ready")
        self.assertIsInstance(inner_height, int)
        x = X11()
        window = x.wait_window("Pensly")
        origin = x.display.screen().root.translate_coords(window, 0, 0)
        bar = window.get_geometry().height - inner_height  # the menu bar above the page
        self.assertGreater(bar, 10)
        y = origin.y + bar // 2
        # A click on the first menu (the application's) opens it; moving
        # right along the bar then opens the next one, File, whose menu opens
        # further right.
        pointer(origin.x + 8, y)
        subprocess.run(["xdotool", "click", "1"], check=True)
        first = wait_for(lambda: menus(x), what="the first menu")
        first_x = min(at[0] for at in first.values())
        file_menu = None
        for step in range(1, 40):
            pointer(origin.x + 8 + 8 * step, y)
            deadline = time.time() + 1
            while time.time() < deadline and not file_menu:
                file_menu = next((at for at in menus(x).values() if at[0] > first_x), None)
                time.sleep(0.05)
            if file_menu:
                break
        self.assertIsNotNone(file_menu, "File's menu did not open")
        # New Note is File's first item.
        pointer(file_menu[0] + 30, file_menu[1] + 15)
        subprocess.run(["xdotool", "click", "1"], check=True)
        self.assertTrue(self.server.report("new-note"))
        self.server.assert_nothing_more("new-note")
        wait_for(lambda: not menus(x), what="the menu to close")
        x.key(window, "ctrl+q")
        self.assertEqual(shell.wait(), 0)


if __name__ == "__main__":
    unittest.main()
