"""HTTPS update server for the updater's tests, on 127.0.0.1 only.

Serves the files under --root by path and prints "ready PORT" once
listening. GET /__log answers the paths asked for so far (as JSON) and
clears the list. Paths under /stall-head/ wait before answering; paths under
/stall-body/ send a head and ten bytes, then wait; /status/404 is missing.
"""

import argparse
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

asked = []
asked_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path
        if path == "/__log":
            with asked_lock:
                body = json.dumps(asked).encode()
                asked.clear()
            self.reply(200, body, "application/json")
            return
        with asked_lock:
            asked.append(path)
        if path.startswith("/stall-head/"):
            time.sleep(5)
            self.reply(200, b"late")
            return
        if path.startswith("/stall-body/"):
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            time.sleep(5)
            return
        file = os.path.realpath(os.path.join(self.server.root, path.lstrip("/")))
        if not file.startswith(self.server.root + os.sep) or not os.path.isfile(file):
            self.reply(404, b"missing")
            return
        size = os.path.getsize(file)
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        with open(file, "rb") as source:
            while True:
                piece = source.read(1 << 20)
                if not piece:
                    break
                self.wfile.write(piece)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", required=True)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = os.path.realpath(args.root)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("ready %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
