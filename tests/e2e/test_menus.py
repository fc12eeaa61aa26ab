"""Page-built menus, images, paths and the tray answer, in a real WebKitGTK
window: a menu from the page becomes the menu bar and its shortcuts reach the
page through the item channels; the native menu comes back working; the
notes example's context menu is a real popup menu."""
import os
import subprocess
import time
import unittest

from harness import BINARY, REPORT_JS, ShellTestCase, X11

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "notes-app", "notes")
IDENTIFIER = "app.pensly.desktop.e2e"

MENU_PAGE = REPORT_JS + """
<script>
const { menu, event } = window.__PENSLY__;
(async () => {
  try {
    await event.listen('pensly://new-note', () => report('new-note', true));
    const archive = await menu.MenuItem.new({
      id: 'archive', text: 'Archive', accelerator: 'CmdOrCtrl+E',
      action: (id) => report('archive', id),
    });
    const wrap = await menu.CheckMenuItem.new({
      id: 'wrap', text: 'Wrap lines', accelerator: 'CmdOrCtrl+Shift+Y', checked: false,
      action: async (id) => report('wrap', { id, checked: await wrap.isChecked() }),
    });
    const notes = await menu.Submenu.new({
      text: 'Notes',
      items: [archive, wrap, { item: 'Separator' },
              { id: 'restore', text: 'Restore menu', accelerator: 'CmdOrCtrl+R',
                action: () => window.restore() }],
    });
    const bar = await menu.Menu.new({ items: [notes] });
    const previous = await bar.setAsAppMenu();
    const menus = await previous.items();
    const file = await menus[1].get('new-note');
    report('previous', {
      kind: previous.kind,
      menus: await Promise.all(menus.map((m) => m.text())),
      newNote: [file.kind, file.id, await file.text()],
    });
    window.restore = async () => {
      const mine = await previous.setAsAppMenu();
      report('restored', { id: mine.id === bar.id, kind: mine.kind });
    };
    report('ready', true);
  } catch (e) {
    report('ready', String(e));
  }
})();
</script>"""

API_PAGE = REPORT_JS + """
<script>
const api = window.__PENSLY__;
const attempt = async (f) => { try { return { ok: await f() }; } catch (e) { return { error: e }; } };
(async () => {
  const out = { members: Object.keys(api).sort() };
  const image = await api.image.Image.new(new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]), 2, 1);
  out.size = await image.size();
  out.rgba = Array.from(await image.rgba());
  out.badImage = await attempt(() => api.image.Image.new([1, 2, 3], 1, 1));
  out.fromPath = await attempt(() => api.image.Image.fromPath('/x.png'));
  const icon = await api.menu.IconMenuItem.new({ text: 'Pic', icon: image });
  await image.close();
  out.closed = await attempt(() => image.size());
  out.iconText = await icon.text();
  out.documents = await api.path.documentDir();
  out.appData = await api.path.appDataDir();
  out.resource = await api.path.resolveResource('../x');
  out.unknown = await attempt(() => api.path.resolveDirectory(api.path.BaseDirectory.Template));
  out.sep = [api.path.sep(), api.path.delimiter()];
  out.join = await api.path.join('a', 'b', '../c');
  out.normalize = await api.path.normalize('a/./b/../c/');
  out.basename = await api.path.basename('/x/report.txt', '.txt');
  out.extname = await attempt(() => api.path.extname('/x/README'));
  out.tray = await attempt(() => api.tray.TrayIcon.new({ tooltip: 'Pensly' }));
  out.trayDirect = await attempt(() => api.core.invoke('plugin:tray|set_tooltip', { rid: 1 }));
  out.kinds = await attempt(() => api.core.invoke('plugin:menu|text', { rid: icon.rid, kind: 'Check' }));
  api.mocks.mockIPC((cmd, args) => cmd === 'plugin:path|join' ? 'mocked ' + args.paths.join('+') : null);
  out.mocked = await api.path.join('x', 'y');
  api.mocks.clearMocks();
  out.unmocked = await api.path.join('x', 'y');
  report('api', out);
})().catch((e) => report('api', String(e)));
</script>"""

# Watches the notes example from inside its page: the titles of the note list
# with where each note is on the page, and the Documents line.
NOTES_PROBE = REPORT_JS + """
<script>
const list = document.getElementById('note-list');
new MutationObserver(() => report('notes', {
  titles: Array.from(list.querySelectorAll('li span')).map((s) => s.textContent),
  points: Array.from(list.querySelectorAll('li')).map((li) => {
    const box = li.getBoundingClientRect();
    return [Math.round(box.left + 20), Math.round(box.top + 10)];
  }),
  innerHeight: window.innerHeight,
})).observe(list, { childList: true });
const documents = document.getElementById('documents');
new MutationObserver(() => report('documents', documents.textContent))
  .observe(documents, { childList: true, characterData: true, subtree: true });
report('probe', true);
</script>"""


def popups(x):
    """Mapped override-redirect windows: where GTK shows a popup menu."""
    found = []
    for w in x.display.screen().root.query_tree().children:
        try:
            attrs = w.get_attributes()
            geometry = w.get_geometry()
        except Exception:
            continue
        if attrs.override_redirect and attrs.map_state == x.X.IsViewable and geometry.height > 20:
            found.append(w.id)
    return set(found)


def wait_for(predicate, timeout=15, what="condition"):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


class Menus(ShellTestCase):
    def test_page_menu_as_app_menu_then_the_native_menu_again(self):
        self.server.page("/notes", MENU_PAGE)
        shell = self.start()
        self.assertEqual(self.server.report("ready"), True)
        self.assertEqual(self.server.report("previous"), {
            "kind": "Menu",
            "menus": ["Pensly", "File", "Edit", "View", "Window"],
            "newNote": ["MenuItem", "new-note", "New Note"],
        })
        x = X11()
        window = x.wait_window("Pensly")
        x.key(window, "ctrl+e")
        self.assertEqual(self.server.report("archive"), "archive")
        self.server.assert_nothing_more("archive")
        # One toggle per press: a second delivery would flip it back.
        x.key(window, "ctrl+shift+y")
        self.assertEqual(self.server.report("wrap"), {"id": "wrap", "checked": True})
        self.server.assert_nothing_more("wrap")
        x.key(window, "ctrl+shift+y")
        self.assertEqual(self.server.report("wrap"), {"id": "wrap", "checked": False})
        self.server.assert_nothing_more("wrap")
        # The page's menu puts the native menu back; New Note works again.
        x.key(window, "ctrl+r")
        self.assertEqual(self.server.report("restored"), {"id": True, "kind": "Menu"})
        x.key(window, "ctrl+n")
        self.assertTrue(self.server.report("new-note"))
        self.server.assert_nothing_more("new-note")
        x.key(window, "ctrl+q")
        self.assertEqual(shell.wait(), 0)

    def test_page_api_members_images_paths_tray_and_mocks(self):
        self.server.page("/notes", API_PAGE)
        shell = self.start()
        out = self.server.report("api")
        home = shell.home.name
        resource_dir = os.path.normpath(os.path.join(
            os.path.dirname(os.path.realpath(BINARY)), "..", "share", IDENTIFIER))
        self.assertEqual(out["members"], sorted([
            "app", "core", "dpi", "event", "image", "menu", "mocks", "path", "tray", "webview",
            "webviewWindow", "window", "process", "shell", "updater"]))
        self.assertEqual(out["size"], {"width": 2, "height": 1})
        self.assertEqual(out["rgba"], [1, 2, 3, 4, 5, 6, 7, 8])
        self.assertEqual(out["badImage"], {"error": "image error: 3 bytes of RGBA data do not make "
                                           "a 1x1 image, which needs width x height x 4 = 4 bytes"})
        self.assertIn("not supported", out["fromPath"]["error"])
        self.assertRegex(out["closed"]["error"], r"^The resource id \d+ is invalid\.$")
        self.assertEqual(out["iconText"], "Pic")
        self.assertEqual(out["documents"], home + "/Documents")
        self.assertEqual(out["appData"], home + "/data/" + IDENTIFIER)
        self.assertEqual(out["resource"], resource_dir + "/_up_/x")
        self.assertEqual(out["unknown"], {"ok": home + "/Templates"})
        self.assertEqual(out["sep"], ["/", ":"])
        self.assertEqual(out["join"], "a/c")
        self.assertEqual(out["normalize"], "a/c/")
        self.assertEqual(out["basename"], "report")
        self.assertEqual(out["extname"], {"error": "path does not have an extension"})
        self.assertEqual(out["tray"], {"error": "plugin tray not found"})
        self.assertEqual(out["trayDirect"], {"error": "plugin tray not found"})
        self.assertRegex(out["kinds"]["error"], r"^The resource id \d+ is invalid\.$")
        self.assertEqual(out["mocked"], "mocked x+y")
        self.assertEqual(out["unmocked"], "x/y")
        shell.terminate()
        self.assertEqual(shell.wait(), 0)

    def test_notes_example_context_menu_and_documents_folder(self):
        with open(os.path.join(EXAMPLE, "index.html")) as f:
            html = f.read().replace("</body>", NOTES_PROBE + "</body>")
        self.server.page("/notes", html)
        for name, kind in (("app.js", "text/javascript"), ("style.css", "text/css")):
            with open(os.path.join(EXAMPLE, name), "rb") as f:
                self.server.page("/" + name, f.read(), kind)
        shell = self.start()
        self.assertTrue(self.server.report("probe"))
        self.assertEqual(self.server.report("documents"),
                         "Documents folder: " + shell.home.name + "/Documents")
        x = X11()
        window = x.wait_window("Pensly")
        x.key(window, "ctrl+n")
        notes = self.server.report("notes")
        self.assertEqual(notes["titles"], ["Untitled"])

        def choose(notes, index, keys, hold=False):
            # A real right click on the note: the page asks for its menu at
            # the pointer's place in the page, the keys choose from it. With
            # hold, the button is let go only once the menu is shown, as a
            # user's slower click does: the menu must stay, nothing chosen.
            root = x.display.screen().root
            origin = root.translate_coords(window, 0, 0)
            top = window.get_geometry().height - notes["innerHeight"]  # the menu bar
            px, py = notes["points"][index]
            before = popups(x)
            subprocess.run(["xdotool", "mousemove", "--sync", str(origin.x + px),
                            str(origin.y + top + py), "mousedown" if hold else "click", "3"],
                           check=True)
            wait_for(lambda: popups(x) - before, what="the context menu")
            if hold:
                subprocess.run(["xdotool", "mouseup", "3"], check=True)
                time.sleep(0.5)  # what the release would do, it does at once
                self.assertTrue(popups(x) - before, "the menu closed when the button was let go")
            subprocess.run(["xdotool", "key"] + keys, check=True)
            return self.server.report("notes")

        notes = choose(notes, 0, ["Down", "Return"])
        self.assertEqual(notes["titles"], ["Untitled", "Untitled (copy)"])
        # Down twice passes over the separator to Delete.
        notes = choose(notes, 1, ["Down", "Down", "Return"])
        self.assertEqual(notes["titles"], ["Untitled"])
        notes = choose(notes, 0, ["Down", "Down", "Return"], hold=True)
        self.assertEqual(notes["titles"], [])
        shell.terminate()
        self.assertEqual(shell.wait(), 0)

if __name__ == "__main__":
    unittest.main()
