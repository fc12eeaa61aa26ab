#!/usr/bin/env python3
"""Start-up benchmark: time from process start to the page's first own
script, and resident memory (the program and its WebKit helper processes)
once the page has loaded, for the shell against a minimal WebKitGTK window
loading the same page. Runs alternate, medians are printed with ratios."""
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

shell, baseline, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
RUNS = int(os.environ.get("RUNS", "7"))
PAGE = b"""<!doctype html><html><head><script>
navigator.sendBeacon('/first-script', '');
window.addEventListener('load', () => navigator.sendBeacon('/loaded', ''));
</script></head><body><h1>Notes</h1></body></html>"""

events = {}
cond = threading.Condition()


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with cond:
            events[self.path] = time.monotonic()
            cond.notify_all()
        self.send_response(204)
        self.end_headers()


def tree_rss_kib(pid):
    """RSS of a process and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except OSError:
                pass
    total, stack = 0, [pid]
    while stack:
        p = stack.pop()
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
        stack.extend(children.get(p, []))
    return total


def measure(argv):
    with cond:
        events.clear()
    home = tempfile.mkdtemp(prefix="pensly-bench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache")
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with cond:
        cond.wait_for(lambda: "/loaded" in events, timeout=60)
    first = events.get("/first-script")
    time.sleep(1.0)  # let the load settle before reading memory
    rss = tree_rss_kib(proc.pid)
    proc.terminate()
    proc.wait(timeout=30)
    subprocess.run(["rm", "-rf", home])
    if first is None:
        raise SystemExit(f"{argv[0]}: the page never ran its first script")
    return (first - start) * 1000, rss / 1024


server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
url = f"http://127.0.0.1:{port}/notes"
results = {"shell": [], "baseline": []}
for _ in range(RUNS):
    results["shell"].append(measure([shell]))
    results["baseline"].append(measure([baseline, url]))
server.shutdown()

med = {k: (statistics.median(t for t, _ in v), statistics.median(m for _, m in v))
       for k, v in results.items()}
print(f"runs: {RUNS} each, alternating")
print(f"first own script: shell {med['shell'][0]:.0f} ms, minimal webview {med['baseline'][0]:.0f} ms,"
      f" ratio {med['shell'][0] / med['baseline'][0]:.2f}")
print(f"resident memory after load (with WebKit processes): shell {med['shell'][1]:.1f} MiB,"
      f" minimal webview {med['baseline'][1]:.1f} MiB, ratio {med['shell'][1] / med['baseline'][1]:.2f}")
