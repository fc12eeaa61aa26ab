"""The program as a screen reader reads it, through the accessibility tree
(AT-SPI): the menu bar holds only items that do something on this system,
in the native menu and in a menu the page builds, while the page still gets
every item it asked for; and the page's document is reached under the
window."""
import json
import os
import subprocess
import sys
import time
import unittest

from harness import REPORT_JS, ShellTestCase

TREE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "accessible_tree.py")
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

PAGE = REPORT_JS + """<!doctype html><title>Accessible notes</title>
<h1>Notes for the screen reader</h1>
<script>report('ready', true);</script>"""

# A Mac-style application menu built by the page: the items with no effect
# here are still created, named and listed for the page.
PAGE_MENU = REPORT_JS + """<!doctype html><title>Accessible notes</title>
<h1>Notes for the screen reader</h1>
<script>
const { menu } = window.__PENSLY__;
(async () => {
  try {
    const predefined = (item) => menu.PredefinedMenuItem.new({ item });
    const app = await menu.Submenu.new({
      text: 'Notes',
      items: [await predefined('About'), await predefined('Separator'),
              await predefined('Services'), await predefined('Separator'),
              await predefined('Hide'), await predefined('HideOthers'), await predefined('ShowAll'),
              await predefined('Separator'),
              await menu.MenuItem.new({ id: 'sync', text: 'Sync now' }),
              await predefined('BringAllToFront'), await predefined('Quit')],
    });
    const bar = await menu.Menu.new({ items: [app] });
    await bar.setAsAppMenu();
    const items = await app.items();
    report('items', await Promise.all(items.map(async (i) => [i.kind, await i.text()])));
  } catch (e) {
    report('items', String(e));
  }
})();
</script>"""


def find_all(node, predicate, path=()):
    if predicate(node):
        yield node, path
    for child in node.get("children", []):
        yield from find_all(child, predicate, path + (node,))


def entries(menu):
    """A menu's items as their names, separators as "-"."""
    return ["-" if c["role"] == "separator" else c["name"] for c in menu.get("children", [])]


class AccessibilityBus:
    """The accessibility bus of a desktop session, on the test's own session
    bus: the bus launcher, started directly, as a session would."""

    def __init__(self, session):
        if not os.path.exists(LAUNCHER):
            raise AssertionError("at-spi-bus-launcher is missing (Debian package at-spi2-core; "
                                 "run scripts/setup)")
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=session)
        self.proc = subprocess.Popen([LAUNCHER, "--launch-immediately"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        while time.time() < deadline:
            answer = subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                 "org.a11y.Bus.GetAddress"], env=env, capture_output=True, text=True)
            if answer.returncode == 0 and "unix:" in answer.stdout:
                return
            time.sleep(0.1)
        self.close()
        raise AssertionError("the accessibility bus did not start")

    def close(self):
        # The launcher ends the bus it started.
        self.proc.terminate()
        self.proc.wait()


class Accessibility(ShellTestCase):
    def setUp(self):
        super().setUp()
        try:
            import pyatspi  # noqa: F401
        except ImportError:
            self.fail("pyatspi is missing (Debian package python3-pyatspi; run scripts/setup)")
        self.a11y = AccessibilityBus(self.session_bus())

    def tearDown(self):
        try:
            super().tearDown()
        finally:
            self.a11y.close()

    def start_accessible(self):
        # Accessibility on, as in a desktop session with a screen reader.
        return self.start(extra_env={"NO_AT_BRIDGE": None, "GTK_A11Y": None})

    def tree(self, shell, ready, timeout=60):
        """The program's tree once `ready(tree)` holds (it fills in as the
        window and the page come up)."""
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.session_bus())
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            out = subprocess.run([sys.executable, TREE, str(shell.proc.pid)], env=env,
                                 capture_output=True, text=True, timeout=60)
            if out.returncode == 0 and out.stdout.strip():
                last = json.loads(out.stdout)
                if last and ready(last):
                    return last
            time.sleep(0.5)
        raise AssertionError(f"the accessibility tree never got ready; last seen: {json.dumps(last)[:2000]}")

    def menu_bar(self, tree):
        bars = [n for n, _ in find_all(tree, lambda n: n["role"] == "menu bar")]
        self.assertEqual(len(bars), 1, "one menu bar")
        return bars[0]

    def test_native_menu_shows_only_working_items_and_the_page_is_exposed(self):
        self.server.page("/notes", PAGE)
        shell = self.start_accessible()
        self.assertTrue(self.server.report("ready"))

        def ready(tree):
            documents = list(find_all(tree, lambda n: n["role"] == "document web"))
            return any(find_all(tree, lambda n: n["role"] == "menu bar")) and any(
                any(find_all(d, lambda n: n["name"] == "Notes for the screen reader"))
                for d, _ in documents)

        tree = self.tree(shell, ready)
        bar = self.menu_bar(tree)
        menus = {m["name"]: entries(m) for m in bar["children"]}
        self.assertEqual(list(menus), ["Pensly", "File", "Edit", "View", "Window"])
        self.assertEqual(menus["Pensly"], ["About Pensly", "-", "Hide Pensly", "-", "Quit Pensly"])
        self.assertEqual(menus["File"], ["New Note", "-", "Close Window"])
        self.assertEqual(menus["Edit"], ["Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"])
        self.assertEqual(menus["View"], ["Toggle Full Screen"])
        self.assertEqual(menus["Window"], ["Minimize", "Zoom", "-", "Close Window"])
        # The page's document sits under the program's window.
        documents = [path for _, path in find_all(tree, lambda n: n["role"] == "document web")]
        self.assertTrue(any(any(p["role"] == "frame" and p["name"] == "Pensly" for p in path)
                            for path in documents), "the document is under the window")
        shell.terminate()
        self.assertEqual(shell.wait(), 0)

    def test_page_menu_items_that_do_nothing_here_are_not_shown(self):
        self.server.page("/notes", PAGE_MENU)
        shell = self.start_accessible()
        # The page gets every item it built, by kind and name.
        self.assertEqual(self.server.report("items"), [
            ["Predefined", "About Pensly"], ["Predefined", ""], ["Predefined", "Services"],
            ["Predefined", ""], ["Predefined", "Hide Pensly"], ["Predefined", "Hide Others"],
            ["Predefined", "Show All"], ["Predefined", ""], ["MenuItem", "Sync now"],
            ["Predefined", "Bring All to Front"], ["Predefined", "Quit Pensly"]])
        tree = self.tree(shell, lambda t: any(
            find_all(t, lambda n: n["role"] == "menu bar" and
                     [c["name"] for c in n.get("children", [])] == ["Notes"])))
        bar = self.menu_bar(tree)
        self.assertEqual(entries(bar["children"][0]),
                         ["About Pensly", "-", "Hide Pensly", "-", "Sync now", "Quit Pensly"])
        shell.terminate()
        self.assertEqual(shell.wait(), 0)


if __name__ == "__main__":
    unittest.main()
