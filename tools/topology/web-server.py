#!/usr/bin/python3
"""The world's web server: answers every request on port 80 with the address it
saw the request come from ("peer 203.0.113.7"), so a test can tell which way
the request came. Also the probe targets' server (1.1.1.1 and 1.0.0.1)."""
import http.server
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self, with_body):
        body = f"peer {self.client_address[0]}\n".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if with_body:
            self.wfile.write(body)

    def do_GET(self):
        self.answer(True)

    def do_HEAD(self):
        self.answer(False)

    def log_message(self, format, *args):
        print(f"web: {self.client_address[0]} {format % args}", file=sys.stderr, flush=True)


http.server.ThreadingHTTPServer.allow_reuse_address = True
http.server.ThreadingHTTPServer(("0.0.0.0", 80), Handler).serve_forever()
