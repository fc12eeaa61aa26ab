"""Without a session bus (a bare X session, some remote and container
set-ups) the program starts at once and starts no bus of its own: no
dbus-launch, no bus daemon or accessibility services left behind."""
import os
import secrets
import signal
import time

from harness import REPORT_JS, ShellTestCase, processes

PAGE = REPORT_JS + "<!doctype html><title>Notes</title><script>report('ready', true);</script>"

BUS_PROGRAMS = ("dbus-launch", "dbus-daemon", "at-spi-bus-launcher", "at-spi2-registryd")


def marked(marker):
    """(pid, name) of the running programs that carry the marker in their environment."""
    def carries(pid):
        with open(f"/proc/{pid}/environ", "rb") as f:
            return marker in f.read().split(b"\0")
    return processes(carries)


class NoSessionBus(ShellTestCase):
    def test_starts_no_bus_of_its_own(self):
        self.server.page("/notes", PAGE)
        token = secrets.token_hex(8)
        shell = self.start(extra_env={"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": None,
                                      "NO_AT_BRIDGE": None, "PENSLY_E2E_MARK": token})
        self.assertTrue(self.server.report("ready", timeout=60))
        time.sleep(1)  # an absence: helpers that start late (WebKit's) would show by now
        # The kernel keeps the first 15 bytes of a program's name.
        started = [(pid, name) for pid, name in marked(f"PENSLY_E2E_MARK={token}".encode())
                   if name in {p[:15] for p in BUS_PROGRAMS}]
        for pid, _ in started:  # they would outlive the test
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.assertEqual([name for _, name in started], [])
        shell.terminate()
        self.assertEqual(shell.wait(), 0)


if __name__ == "__main__":
    import unittest
    unittest.main()
