"""Installed as a user installs it: scripts/install into a private home,
started from the desktop entry, one instance per session, and an uninstall
that leaves only the user's data."""
import os
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import SessionBus, X11

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("PENSLY_E2E_BUILD_DIR", "")
IDENTIFIER = os.environ.get("PENSLY_PRODUCT_IDENTIFIER", "app.pensly.desktop")


def desktop_entry(path):
    entry = {}
    with open(path) as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                entry[key] = value
    return entry


def files_under(root):
    found = set()
    for base, dirs, files in os.walk(root):
        for name in dirs + files:
            found.add(os.path.relpath(os.path.join(base, name), root))
    return found


class Installed(unittest.TestCase):
    def setUp(self):
        if not BUILD:
            self.fail("PENSLY_E2E_BUILD_DIR is not set (run the test through ctest)")
        for tool in ("desktop-file-validate", "dbus-daemon"):
            if not shutil.which(tool):
                self.fail(f"{tool} is missing (run scripts/setup)")
        self.home = tempfile.TemporaryDirectory(prefix="pensly-install-home-")
        h = self.home.name
        self.env = dict(os.environ, HOME=h, XDG_DATA_HOME=f"{h}/data", XDG_CONFIG_HOME=f"{h}/config",
                        XDG_CACHE_HOME=f"{h}/cache", XDG_STATE_HOME=f"{h}/state",
                        NO_AT_BRIDGE="1", PENSLY_BUILD_DIR=BUILD)
        self.bus = SessionBus()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        self.procs = []

    def tearDown(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.bus.close()
        # WebKit's helper processes can outlive the shell by a moment and
        # still write to its folders: the removal is tried again briefly.
        for _ in range(50):
            try:
                self.home.cleanup()
                return
            except OSError:
                time.sleep(0.1)
        self.home.cleanup()

    def run_install(self, *args):
        done = subprocess.run([f"{SOURCE}/scripts/install", *args], env=self.env,
                              capture_output=True, text=True, timeout=600)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def launch(self, argv):
        proc = subprocess.Popen(argv, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        return proc

    def test_install_start_from_the_desktop_entry_once_per_session_and_uninstall(self):
        h = self.home.name
        # Another application's entry, which neither step may touch.
        os.makedirs(f"{h}/data/applications")
        with open(f"{h}/data/applications/other.desktop", "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Other\nExec=true\n")
        before = files_under(h)
        self.run_install()

        appdir = f"{h}/data/pensly"
        with open(f"{appdir}/.pensly-application") as f:
            self.assertEqual(f.read(), IDENTIFIER + "\n")
        self.assertTrue(os.access(f"{appdir}/bin/pensly", os.X_OK))
        self.assertTrue(os.path.isdir(f"{appdir}/share/{IDENTIFIER}"))
        entry_path = f"{h}/data/applications/{IDENTIFIER}.desktop"
        entry = desktop_entry(entry_path)
        checked = subprocess.run(["desktop-file-validate", entry_path], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertEqual(entry["Icon"], IDENTIFIER)
        self.assertEqual(entry["StartupWMClass"], IDENTIFIER)
        for size in ("32x32", "128x128", "256x256"):
            self.assertTrue(os.path.isfile(f"{h}/data/icons/hicolor/{size}/apps/{IDENTIFIER}.png"))
        launcher = f"{h}/.local/bin/pensly"
        self.assertTrue(os.access(launcher, os.X_OK))
        self.assertFalse(os.path.islink(launcher))
        installed = files_under(h) - before

        argv = shlex.split(entry["Exec"])
        self.assertEqual(argv, [f"{appdir}/bin/pensly"])
        first = self.launch(argv)
        x = X11()
        window = x.wait_window("Pensly")
        # The class both halves of which the desktop entry names.
        self.assertEqual(window.get_wm_class(), (IDENTIFIER, IDENTIFIER))

        # Something else comes to the front and takes the keyboard.
        root = x.display.screen().root
        other = root.create_window(0, 0, 1920, 1080, 0, x.display.screen().root_depth)
        other.map()
        x.display.sync()
        time.sleep(0.5)
        other.set_input_focus(x.X.RevertToParent, x.X.CurrentTime)
        x.display.sync()
        self.assertNotEqual(self.toplevel_of(x, x.display.get_input_focus().focus), window.id)

        # A second start through the launcher hands over to the first and ends.
        second = self.launch([launcher])
        self.assertEqual(second.wait(timeout=60), 0)
        deadline = time.time() + 15
        while time.time() < deadline:
            focused = self.toplevel_of(x, x.display.get_input_focus().focus)
            on_top = [w.id for w in root.query_tree().children
                      if w.get_attributes().map_state == x.X.IsViewable][-1]
            if focused == window.id and on_top == window.id:
                break
            time.sleep(0.2)
        else:
            self.fail("the running window did not come to the front")
        self.assertEqual(len(x.windows("Pensly")), 1)
        self.assertIsNone(first.poll())
        first.send_signal(signal.SIGTERM)
        self.assertEqual(first.wait(timeout=30), 0)

        # The user's data, which uninstalling keeps.
        os.makedirs(f"{h}/data/{IDENTIFIER}", exist_ok=True)
        with open(f"{h}/data/{IDENTIFIER}/mine.txt", "w") as f:
            f.write("kept")
        self.run_install("--uninstall")
        left = files_under(h)
        self.assertEqual(sorted(installed & left), [])
        self.assertTrue(os.path.isfile(f"{h}/data/{IDENTIFIER}/mine.txt"))
        self.assertTrue(os.path.isfile(f"{h}/data/applications/other.desktop"))

    def toplevel_of(self, x, window):
        root = x.display.screen().root
        while window and not isinstance(window, int):
            parent = window.query_tree().parent
            if parent is None or parent.id == root.id:
                return window.id
            window = parent
        return None

    def test_without_a_session_bus_every_start_runs_on_its_own(self):
        self.run_install()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={self.home.name}/no-bus"
        exe = f"{self.home.name}/data/pensly/bin/pensly"
        first, second = self.launch([exe]), self.launch([exe])
        x = X11()
        deadline = time.time() + 30
        while len(x.windows("Pensly")) < 2 and time.time() < deadline:
            time.sleep(0.2)
        self.assertEqual(len(x.windows("Pensly")), 2)
        for proc in (first, second):
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(timeout=30), 0)


if __name__ == "__main__":
    unittest.main()
