"""Peak memory of the shell (its own process, not its web processes) when a
page sends one large call, against the same page's small call measured in the
same run. Run under Xvfb with the end-to-end program:

  PENSLY_E2E_BINARY=build/tests/e2e/pensly-e2e PENSLY_E2E_PORT=<port> \
    xvfb-run -a python3 bench/bridge/oversized_bodies.py [MiB]

Prints, per sender (a page of a foreign origin, and the application's own
page), the growth of the shell's peak resident size (VmHWM) caused by the
large call, and the reply the page got."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from harness import PORT, REPORT_JS, PageServer, Shell  # noqa: E402

MIB = int(sys.argv[1]) if len(sys.argv) > 1 else 64

SENDER = REPORT_JS + """
<script>
const core = window.__PENSLY__.core;
const outcome = (p) => p.then((v) => ({ok: v}), (e) => ({err: String(e).slice(0, 200)}));
(async () => {
  report('small', await outcome(core.invoke('plugin:event|emit', {event: 'x', payload: 'small'})));
  await new Promise((r) => setTimeout(r, 1500));  // the bench reads the baseline now
  const big = 'x'.repeat(%d << 20);
  const started = performance.now();
  const got = await outcome(core.invoke('plugin:event|emit', {event: 'x', payload: big}));
  report('big', {got, ms: Math.round(performance.now() - started)});
})();
</script>""" % MIB


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def measure(foreign):
    server = PageServer()
    shell = None
    try:
        if foreign:
            server.page("/notes", f"<script>location.href = 'http://localhost:{PORT}/sender';</script>")
            server.page("/sender", SENDER)
        else:
            server.page("/notes", SENDER)
        shell = Shell()
        server.report("small", timeout=60)
        time.sleep(0.5)
        before = peak_kib(shell.proc.pid)
        big = server.report("big", timeout=300)
        time.sleep(0.5)
        after = peak_kib(shell.proc.pid)
        return before, after, big
    finally:
        if shell:
            shell.close()
        server.close()


for foreign in (True, False):
    before, after, big = measure(foreign)
    who = "foreign page" if foreign else "own page"
    print(f"{who}: {MIB} MiB body: shell peak RSS {before // 1024} MiB -> {after // 1024} MiB "
          f"(+{(after - before) // 1024} MiB), reply after {big['ms']} ms: {big['got']}")
