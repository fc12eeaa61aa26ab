"""The app, window and webview queries, the window's close from the page and
the drag regions, seen from a page in a real WebKitGTK window."""
import re
import subprocess
import time
import unittest

from harness import REPORT_JS, ShellTestCase, X11

# Waits until the test publishes /go, so the window stays up while it is measured.
WAIT_FOR_GO_JS = """
<script>
window.waitForGo = async () => {
  for (;;) {
    const r = await fetch('/go', {cache: 'no-store'});
    if (r.ok) return;
    await new Promise((done) => setTimeout(done, 100));
  }
};
</script>
"""

QUERIES_PAGE = REPORT_JS + WAIT_FOR_GO_JS + """
<script>
(async () => {
  const api = window.__PENSLY__;
  const bridge = window.__PENSLY_BRIDGE__;
  const settle = (p) => p.then((value) => ({ok: value}), (error) => ({error: String(error)}));
  const win = api.window.getCurrentWindow();
  const view = api.webview.getCurrentWebview();
  report('queries', {
    label: win.label,
    scale: await win.scaleFactor(),
    inner: await win.innerSize(),
    innerType: (await win.innerSize()).type,
    outer: await win.outerSize(),
    windows: (await api.window.getAllWindows()).map((w) => w.label),
    webviews: (await api.webview.getAllWebviews()).map((w) => ({window: w.window.label, label: w.label})),
    webviewSize: await view.size(),
    webviewWindowSize: await api.webviewWindow.getCurrentWebviewWindow().size(),
    name: await api.app.getName(),
    version: await api.app.getVersion(),
    identifier: await api.app.getIdentifier(),
    bundleType: await api.app.getBundleType(),
    webkit: await api.app.getWebkitVersion(),
    multiple: await api.app.supportsMultipleWindows(),
    title: await win.title(),
    theme: await win.theme(),
    resizable: await win.isResizable(),
    maximized: await win.isMaximized(),
    monitors: await api.window.availableMonitors(),
    primary: await api.window.primaryMonitor(),
    current: await win.currentMonitor(),
    nowhere: await api.window.monitorFromPoint(-100000, -100000),
    corner: await api.window.monitorFromPoint(1, 1),
    cursor: await api.window.cursorPosition(),
    logical: new api.dpi.PhysicalSize(2560, 1680).toLogical(2),
    // Straight through the bridge, with the arguments a page could send.
    other: await settle(bridge.invoke('plugin:window|inner_size', {label: 'other'})),
    otherView: await settle(bridge.invoke('plugin:webview|webview_size', {label: 'other'})),
    emptyLabel: await bridge.invoke('plugin:window|inner_size', {label: ''}),
    noY: await settle(bridge.invoke('plugin:window|monitor_from_point', {x: 1})),
    activity: await settle(bridge.invoke('plugin:window|activity_name')),
    scene: await settle(bridge.invoke('plugin:window|scene_identifier')),
    devtools: await settle(bridge.invoke('plugin:webview|internal_toggle_devtools')),
    listener: await settle(bridge.invoke('plugin:app|register_listener', {event: 'x', handler: 1})),
    destroy: await settle(bridge.invoke('plugin:window|destroy')),
  });
  await waitForGo();
  await win.close();
  report('closing', true);
})().catch((e) => report('queries', {failed: String(e)}));
</script>"""


class WindowQueries(ShellTestCase):
    def test_queries_answer_from_the_page_and_close_ends_the_program(self):
        self.server.page("/notes", QUERIES_PAGE)
        shell = self.start()
        found = self.server.report("queries")
        self.assertNotIn("failed", found)
        scale = found["scale"]
        # Xvfb's screen has no scaling: the sizes below are then checked
        # against the display's own figures, not the program's factor.
        self.assertEqual(scale, 1)
        self.assertEqual(found["label"], "main")
        self.assertEqual(found["inner"], {"width": 1280 * scale, "height": 840 * scale})
        self.assertEqual(found["emptyLabel"], found["inner"])
        self.assertEqual(found["innerType"], "Physical")
        self.assertGreaterEqual(found["outer"]["width"], found["inner"]["width"])
        self.assertGreaterEqual(found["outer"]["height"], found["inner"]["height"])
        self.assertEqual(found["windows"], ["main"])
        self.assertEqual(found["webviews"], [{"window": "main", "label": "main"}])
        self.assertEqual(found["webviewSize"], found["webviewWindowSize"])
        self.assertEqual(found["webviewSize"]["width"], found["inner"]["width"])
        self.assertLessEqual(found["webviewSize"]["height"], found["inner"]["height"])
        self.assertEqual((found["name"], found["version"]), ("Pensly", "0.1.0"))
        self.assertEqual(found["identifier"], "app.pensly.desktop.e2e")
        self.assertEqual(found["bundleType"], "app")
        self.assertRegex(found["webkit"], r"^\d+\.\d+\.\d+$")
        self.assertIs(found["multiple"], True)
        self.assertEqual(found["title"], "Pensly")
        self.assertIn(found["theme"], ("light", "dark"))
        self.assertIs(found["resizable"], True)
        self.assertIs(found["maximized"], False)

        # The test display is one 1920 x 1080 screen.
        self.assertEqual(len(found["monitors"]), 1)
        screen = found["monitors"][0]
        self.assertEqual(list(screen), ["name", "size", "position", "workArea", "scaleFactor"])
        self.assertEqual(screen["size"], {"width": 1920 * scale, "height": 1080 * scale})
        self.assertEqual(screen["scaleFactor"], 1)
        self.assertEqual(screen["position"], {"x": 0, "y": 0})
        self.assertEqual(list(screen["workArea"]), ["position", "size"])
        self.assertEqual(found["primary"], screen)
        self.assertEqual(found["current"], screen)
        self.assertEqual(found["corner"], screen)
        self.assertIsNone(found["nowhere"])
        self.assertEqual(set(found["cursor"]), {"x", "y"})
        self.assertEqual(found["logical"], {"width": 1280, "height": 840})

        self.assertEqual(found["other"], {"error": "window not found"})
        self.assertEqual(found["otherView"], {"error": "webview not found"})
        self.assertEqual(found["noY"], {"error": "invalid args `y` for command `monitor_from_point`: "
                                                 "command monitor_from_point missing required key y"})
        self.assertEqual(found["activity"], {"error": "Command activity_name not found"})
        self.assertEqual(found["scene"], {"error": "Command scene_identifier not found"})
        self.assertEqual(found["devtools"], {"error": "Command internal_toggle_devtools not found"})
        self.assertEqual(found["listener"], {"error": "Command register_listener not found"})
        self.assertEqual(found["destroy"], {"error": "Command plugin:window|destroy not allowed by ACL"})

        # What the page was told matches the window on the display.
        x = X11()
        window = x.wait_window("Pensly")
        self.assertEqual(x.size(window), (found["inner"]["width"] // scale,
                                          found["inner"]["height"] // scale))

        self.server.page("/go", "go", "text/plain")
        self.assertEqual(shell.wait(), 0)

    def test_a_close_handler_that_prevents_keeps_the_window_and_one_that_does_not_closes_it(self):
        self.server.page("/notes", REPORT_JS + """
<script>
(async () => {
  let requests = 0;
  await window.__PENSLY__.window.getCurrentWindow().onCloseRequested((event) => {
    requests += 1;
    if (requests === 1) event.preventDefault();
    report('close-requested', requests);
  });
  report('listening', true);
})().catch((e) => report('listening', String(e)));
</script>""")
        shell = self.start()
        self.assertIs(self.server.report("listening"), True)
        x = X11()
        window = x.wait_window("Pensly")
        x.close(window)
        self.assertEqual(self.server.report("close-requested"), 1)
        # Still open a while later.
        time.sleep(3)
        self.assertIsNone(shell.proc.poll())
        self.assertEqual(len(x.windows("Pensly")), 1)
        x.close(window)
        self.assertEqual(self.server.report("close-requested"), 2)
        self.assertEqual(shell.wait(), 0)


# Bands of 40 px, top to bottom; each row names the element clicked and
# whether it lies in a drag region.
DRAG_ROWS = [
    ("plain", False, '<div id="plain" class="band"></div>'),
    ("region", True, '<div id="region" class="band" data-pensly-drag-region></div>'),
    ("explicit", True, '<div id="explicit" class="band" data-pensly-drag-region="true"></div>'),
    ("child", False, '<div data-pensly-drag-region><span id="child" class="band"></span></div>'),
    ("deepchild", True, '<div data-pensly-drag-region="deep"><span id="deepchild" class="band"></span></div>'),
    ("button", False, '<div data-pensly-drag-region="deep"><button id="button" class="band"></button></div>'),
    ("off", False, '<div data-pensly-drag-region="deep"><div id="off" class="band" data-pensly-drag-region="false"></div></div>'),
    ("rolebutton", True, '<div><div id="rolebutton" class="band" role="button" data-pensly-drag-region></div></div>'),
    ("tabbable", False, '<div data-pensly-drag-region="deep"><div id="tabbable" class="band" tabindex="0"></div></div>'),
    ("untabbable", True, '<div data-pensly-drag-region="deep"><div id="untabbable" class="band" tabindex="-1"></div></div>'),
    ("editable", False, '<div data-pensly-drag-region="deep"><div id="editable" class="band" contenteditable></div></div>'),
    ("uneditable", True, '<div data-pensly-drag-region="deep"><div id="uneditable" class="band" contenteditable="false"></div></div>'),
    ("othervalue", False, '<div data-pensly-drag-region="sideways"><div id="othervalue" class="band"></div></div>'),
    ("inherits", True, '<div data-pensly-drag-region="deep"><div data-pensly-drag-region="sideways"><div id="inherits" class="band"></div></div></div>'),
]


class DragRegions(ShellTestCase):
    def test_presses_in_drag_regions_are_taken_by_the_shell(self):
        bands = "\n".join(html for _, _, html in DRAG_ROWS)
        self.server.page("/notes", REPORT_JS + """
<style>
body { margin: 0; }
.band { display: block; height: 40px; width: 100%; margin: 0; padding: 0; border: 0; box-sizing: border-box; }
</style>
""" + bands + """
<div id="done" class="band"></div>
<script>
const seen = [];
document.addEventListener('mousedown', (event) => {
  seen.push(event.target.id);
  if (event.target.id === 'done') report('seen', seen);
});
window.addEventListener('load', () => report('layout', {
  innerHeight: window.innerHeight,
  tops: Object.fromEntries([...document.querySelectorAll('[id]')].map(
    (e) => [e.id, e.getBoundingClientRect().top])),
}));
</script>""")
        shell = self.start()
        layout = self.server.report("layout")
        x = X11()
        window = x.wait_window("Pensly")
        _, height = x.size(window)
        # Whatever sits above the webview (the menu bar) shifts the page down.
        offset = height - layout["innerHeight"]
        for name in [row[0] for row in DRAG_ROWS] + ["done"]:
            y = offset + layout["tops"][name] + 20
            subprocess.run(["xdotool", "mousemove", "--window", str(window.id), "200", str(int(y)),
                            "click", "1"], check=True)
            # Far enough apart in time and place never to make a double press.
            time.sleep(0.6)
        seen = self.server.report("seen")
        expected = [name for name, drag, _ in DRAG_ROWS if not drag] + ["done"]
        self.assertEqual(seen, expected)
        shell.terminate()
        self.assertEqual(shell.wait(), 0)


if __name__ == "__main__":
    unittest.main()
