"""Serves a folder over TLS on 127.0.0.1, as a release host would.

    python3 scripts/serve_https.py PORT FOLDER CERT.pem KEY.pem

The demo publishes its release feed and archive with it: the updater only
accepts https feeds."""
import functools
import ssl
import sys
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer


class QuietHandler(SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def main():
    port, folder, cert, key = sys.argv[1:5]
    server = ThreadingHTTPServer(("127.0.0.1", int(port)),
                                 functools.partial(QuietHandler, directory=folder))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
