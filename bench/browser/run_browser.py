#!/usr/bin/env python3
"""Start-up and memory against the browser's app mode: the shell and
`chromium --app=<origin>/notes` load the example notes page over https from
127.0.0.1, served here with a certificate made for the run. Figures: time
from exec to the page's load event, with a session bus and without one, and
the proportional set size of all of each program's processes a while after
the load. Rounds alternate between the programs; medians and ratios
(shell / Chromium) are printed with the load average."""
import base64
import hashlib
import os
import secrets
import shutil
import signal
import ssl
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

shell, example, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
RUNS = int(os.environ.get("RUNS", "3"))
SETTLE = float(os.environ.get("SETTLE", "8"))  # seconds after load before memory is read
BREAKDOWN = os.environ.get("BREAKDOWN") == "1"  # also print each round's memory per process
CHROMIUM = os.environ.get("CHROMIUM", shutil.which("chromium") or "chromium")
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
ORIGIN = f"https://127.0.0.1:{port}"

# Tells the benchmark when the page's load event has fired.
PROBE = b"""<script>
addEventListener('load', () => navigator.sendBeacon('/loaded', String(performance.now())));
</script>
"""


def read(name):
    with open(os.path.join(example, name), "rb") as f:
        return f.read()


PAGES = {
    "/notes": ("text/html; charset=utf-8", read("index.html").replace(b"</head>", PROBE + b"</head>")),
    "/app.js": ("text/javascript", read("app.js")),
    "/style.css": ("text/css", read("style.css")),
}

events = {}
cond = threading.Condition()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def send(self, status, kind=None, body=b""):
        self.send_response(status)
        if kind:
            self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        page = PAGES.get(self.path.split("?")[0])
        if page:
            self.send(200, *page)
        elif self.path.startswith("/downloads/"):
            self.send(204)  # no update on offer
        else:
            self.send(404, "text/plain", b"not found")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with cond:
            events[self.path] = (time.monotonic(), body)
            cond.notify_all()
        self.send(204)


def run(argv, **kw):
    return subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def make_tls(folder):
    """A CA and a server certificate for 127.0.0.1; the SPKI hash Chromium
    is told to accept, and a bundle of the system's CAs plus this one."""
    p = lambda n: os.path.join(folder, n)
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
         "/CN=pensly-bench-ca", "-keyout", p("ca.key"), "-out", p("ca.pem")])
    with open(p("ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
         "-keyout", p("server.key"), "-out", p("server.csr")])
    run(["openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
         "-CAcreateserial", "-days", "2", "-extfile", p("ext"), "-out", p("server.pem")])
    spki = subprocess.run(["openssl", "x509", "-in", p("server.pem"), "-pubkey", "-noout"],
                          check=True, capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=spki,
                         check=True, capture_output=True).stdout
    with open(p("bundle.pem"), "wb") as out:
        with open(SYSTEM_BUNDLE, "rb") as f:
            out.write(f.read())
        out.write(read_file(p("ca.pem")))
    return p("server.pem"), p("server.key"), p("bundle.pem"), base64.b64encode(hashlib.sha256(der).digest()).decode()


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def trusting(bundle):
    """A prefix that runs a program in a mount namespace of its own where the
    system's CA bundle also holds the benchmark's CA: WebKitGTK has no switch
    to trust one certificate, and the machine's trust store stays as it is."""
    script = 'mount --bind "$0" ' + SYSTEM_BUNDLE + ' && exec "$@"'
    for prefix in (["unshare", "-m", "--propagation", "private"], ["unshare", "-rm"]):
        try:
            run(prefix + ["sh", "-c", script, bundle, "true"])
            return prefix + ["sh", "-c", script, bundle]
        except (subprocess.CalledProcessError, FileNotFoundError):
            continue
    raise SystemExit("cannot make a mount namespace (unshare) to trust the benchmark's certificate")


def processes():
    """pid -> (parent pid, environment) of every process this user can read."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{entry}/environ", "rb") as f:
                env = f.read()
        except OSError:
            continue
        found[int(entry)] = (ppid, env)
    return found


def members(pid, marker):
    """The program's processes: its descendants, and any process carrying
    the round's marker in its environment (helpers that detach from their
    parent, such as a crash handler)."""
    table = processes()
    children = {}
    for p, (ppid, _) in table.items():
        children.setdefault(ppid, []).append(p)
    out, stack = set(), [pid]
    while stack:
        p = stack.pop()
        if p in out:
            continue
        out.add(p)
        stack.extend(children.get(p, []))
    out |= {p for p, (_, env) in table.items() if marker in env}
    return out


def pss_kib(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def per_process(pids):
    """name -> [proportional, proportional anonymous] MiB, summed over the
    processes of that name."""
    found = {}
    for p in pids:
        try:
            with open(f"/proc/{p}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{p}/smaps_rollup") as f:
                fields = dict(line.split()[:2] for line in f if line[0].isupper())
        except (OSError, ValueError):
            continue
        entry = found.setdefault(name, [0.0, 0.0])
        entry[0] += int(fields.get("Pss:", 0)) / 1024
        entry[1] += int(fields.get("Pss_Anon:", 0)) / 1024
    return found


def distinct_mib(pids):
    """The physical pages the processes map, each counted once (root reads
    the page frames): what the program holds together, whatever other
    programs share its libraries. A proportional set size divides a shared
    library's pages among every process on the machine that maps them, so
    it drops while other programs with the same libraries run. None when
    page frames cannot be read."""
    frames = set()
    for p in pids:
        try:
            ranges, current = [], None
            with open(f"/proc/{p}/smaps") as f:
                for line in f:
                    head = line.split(None, 1)[0]
                    if "-" in head and not head.endswith(":"):
                        start, end = (int(x, 16) for x in head.split("-"))
                        current = (start, end)
                    elif head == "Rss:" and current and int(line.split()[1]) > 0:
                        ranges.append(current)
            with open(f"/proc/{p}/pagemap", "rb") as pagemap:
                for start, end in ranges:
                    pagemap.seek(start // 4096 * 8)
                    data = pagemap.read((end - start) // 4096 * 8)
                    for (entry,) in struct.iter_unpack("<Q", data):
                        if entry >> 63:
                            frames.add(entry & ((1 << 55) - 1))
        except OSError:
            continue
    if frames == {0} or not frames:
        return None  # frame numbers hidden from this user
    return len(frames) * 4096 / 1048576


def measure(argv, env_extra, bus, with_memory):
    with cond:
        events.clear()
    home = tempfile.mkdtemp(prefix="pensly-bench-")
    marker = "PENSLY_BENCH_ROUND=" + secrets.token_hex(8)
    env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
    env.update({"HOME": home, "XDG_DATA_HOME": home + "/data", "XDG_CACHE_HOME": home + "/cache",
                "XDG_CONFIG_HOME": home + "/config", "PENSLY_BENCH_ROUND": marker.split("=")[1]})
    if bus:
        env["DBUS_SESSION_BUS_ADDRESS"] = bus
    env.update(env_extra)
    argv = [a.replace("{home}", home) for a in argv]
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    with cond:
        cond.wait_for(lambda: "/loaded" in events, timeout=90)
    loaded = events.get("/loaded")
    memory = None
    if loaded and with_memory:
        time.sleep(SETTLE)
        group = members(proc.pid, marker.encode())
        memory = (pss_kib(group) / 1024, distinct_mib(group))
        if BREAKDOWN:
            parts = sorted(per_process(group).items(), key=lambda kv: -kv[1][0])
            label = "chromium --app" if argv[0] == CHROMIUM else "shell"
            print(f"  {label}: " + ", ".join(
                f"{name} {pss:.1f} MiB (anonymous {anon:.1f})" for name, (pss, anon) in parts), flush=True)
    pids = members(proc.pid, marker.encode())
    proc.terminate()
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    # Whatever the program left behind (its own group, detached helpers).
    for p in pids - {proc.pid}:
        try:
            os.kill(p, signal.SIGKILL)
        except OSError:
            pass
    shutil.rmtree(home, ignore_errors=True)
    if not loaded:
        raise SystemExit(f"{argv[-1]}: the page's load event never came")
    return (loaded[0] - start) * 1000, memory


def session_bus(folder):
    config = os.path.join(folder, "bus.conf")
    with open(config, "w") as f:
        f.write("""<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>
<auth>EXTERNAL</auth><policy context="default"><allow send_destination="*" eavesdrop="true"/>
<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>""")
    proc = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return proc, proc.stdout.readline().strip()


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    work = tempfile.mkdtemp(prefix="pensly-bench-tls-")
    cert, key, bundle, spki = make_tls(work)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    bus_proc, bus = session_bus(work)

    pensly = trusting(bundle) + [shell]
    # A fresh profile per round, as the shell gets a fresh home; no network
    # beyond the page (the machine has none), no first-run pages.
    chromium = [CHROMIUM, f"--app={ORIGIN}/notes", "--user-data-dir={home}/chromium",
                f"--ignore-certificate-errors-spki-list={spki}", "--no-first-run",
                "--no-default-browser-check", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-default-apps",
                "--password-store=basic", "--disable-breakpad"]
    if os.geteuid() == 0:
        chromium.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    # Chromium's launcher script reads a profile of flags from these.
    chromium_env = {"CHROMIUM_FLAGS": ""}

    print(f"load average before: {loadavg()}")
    results = {k: [] for k in ("shell", "chromium", "shell-nobus", "chromium-nobus")}
    for _ in range(RUNS):
        results["shell"].append(measure(pensly, {}, bus, True))
        results["chromium"].append(measure(chromium, chromium_env, bus, True))
        results["shell-nobus"].append(measure(pensly, {}, None, False))
        results["chromium-nobus"].append(measure(chromium, chromium_env, None, False))
    server.shutdown()
    bus_proc.terminate()
    bus_proc.wait()
    shutil.rmtree(work, ignore_errors=True)

    med = {k: statistics.median(t for t, _ in v) for k, v in results.items()}
    mem = {k: statistics.median(m[0] for _, m in results[k]) for k in ("shell", "chromium")}
    pages = {k: [m[1] for _, m in results[k] if m[1] is not None] for k in ("shell", "chromium")}
    spread = lambda k: "/".join(f"{t:.0f}" for t, _ in results[k])
    print(f"runs: {RUNS} each, alternating; load average after: {loadavg()}")
    print(f"exec to load event (session bus): shell {med['shell']:.0f} ms ({spread('shell')}),"
          f" chromium --app {med['chromium']:.0f} ms ({spread('chromium')}),"
          f" ratio {med['shell'] / med['chromium']:.2f}")
    print(f"exec to load event (no session bus): shell {med['shell-nobus']:.0f} ms ({spread('shell-nobus')}),"
          f" chromium --app {med['chromium-nobus']:.0f} ms ({spread('chromium-nobus')}),"
          f" ratio {med['shell-nobus'] / med['chromium-nobus']:.2f}")
    print(f"proportional memory of all processes {SETTLE:.0f} s after load: shell {mem['shell']:.1f} MiB,"
          f" chromium --app {mem['chromium']:.1f} MiB, ratio {mem['shell'] / mem['chromium']:.2f}")
    if all(pages.values()):
        shell_pages, chromium_pages = (statistics.median(pages[k]) for k in ("shell", "chromium"))
        print(f"the same processes' pages counted once (shared libraries whole, whatever else runs):"
              f" shell {shell_pages:.1f} MiB, chromium --app {chromium_pages:.1f} MiB,"
              f" ratio {shell_pages / chromium_pages:.2f}")


main()
