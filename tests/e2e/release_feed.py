"""Releases as the update tests publish them: an installed application
folder, a release folder packed and signed with the test key, and a feed
served over TLS with the test CA's certificate."""
import base64
import os
import shutil
import ssl
import subprocess
import tarfile
import tempfile
import threading
from http.server import ThreadingHTTPServer

from harness import PORT

KEYS = os.environ.get("PENSLY_E2E_KEYS", "")
FEED_PORT = PORT + 1
IDENTIFIER = "app.pensly.desktop.e2e"
# The top folder of every release archive.
RELEASE_NAME = "Pensly-0.2.0"


def tree(root):
    """Every path under root with its mode and content (files) or target."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if os.path.islink(path):
                out[os.path.relpath(path, root)] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                out[os.path.relpath(path, root)] = ("dir", st.st_mode)
            else:
                with open(path, "rb") as f:
                    out[os.path.relpath(path, root)] = (st.st_mode, f.read())
    return out


def mark_application(folder):
    """Writes the marker that makes `folder` this program's application folder."""
    with open(os.path.join(folder, ".pensly-application"), "w") as f:
        f.write(IDENTIFIER + "\n")


def install(work, binary):
    """An installed application folder under `work` holding `binary` as its
    program: (folder, program path)."""
    installed = os.path.join(work, "Pensly")
    os.makedirs(os.path.join(installed, "bin"))
    mark_application(installed)
    program = os.path.join(installed, "bin", "pensly")
    shutil.copy2(binary, program)
    return installed, program


def strip_into(program, out):
    """Writes `program` without its debugging information to `out`, as a
    release ships it: a few megabytes, not sixty, to pack, sign, download
    and report."""
    if not shutil.which("strip"):
        raise AssertionError("strip is missing (Debian package binutils)")
    subprocess.run(["strip", "-o", out, program], check=True)


def stripped(program):
    """The bytes of `program` without its debugging information."""
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "pensly")
        strip_into(program, out)
        with open(out, "rb") as f:
            return f.read()


def sign(folder, archive):
    """Packs `folder` as the release's top folder into the gzip tarball
    `archive` and signs it with the test key: (base64 signature, archive
    bytes), as a feed carries the signature."""
    with tarfile.open(archive, "w:gz") as tar:
        tar.add(folder, arcname=RELEASE_NAME)
    with open(archive, "rb") as f:
        return signature(archive), f.read()


def signature(archive, key=None):
    """The minisign signature of the file `archive` by `key` (the test
    key when None), in base64 as a feed carries it."""
    if not shutil.which("minisign"):
        raise AssertionError("minisign is missing (Debian package minisign)")
    key = key or os.path.join(KEYS, "release.key")
    subprocess.run(["minisign", "-S", "-s", key, "-m", archive], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    with open(archive + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def serve_feed(handler):
    """A started HTTPS server on the feed port answering with `handler` (a
    BaseHTTPRequestHandler class); shut it down with close_feed."""
    httpd = ThreadingHTTPServer(("127.0.0.1", FEED_PORT), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(KEYS, "server.pem"), os.path.join(KEYS, "server.key"))
    httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd


def close_feed(httpd):
    httpd.shutdown()
    httpd.server_close()
