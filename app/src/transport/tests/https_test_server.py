"""HTTPS server for the HTTP client's tests, on 127.0.0.1 only.

Prints "ready HTTPS_PORT STALL_PORT PROXY_PORT" once listening. The stall
port accepts connections and never speaks; the proxy port is a CONNECT proxy
that forwards to the HTTPS port and counts the tunnels it made.
"""

import argparse
import json
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

tunnels = 0
tunnels_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        path = self.path
        if path.startswith("/echo"):
            with tunnels_lock:
                count = tunnels
            echo = {
                "method": self.command,
                "path": path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
                "tunnels": count,
            }
            self.reply(200, json.dumps(echo).encode(), [("Content-Type", "application/json")])
        elif path == "/status/404":
            self.reply(404, b"missing page")
        elif path == "/odd":
            self.reply(200, b"ok\xff\xfe!",
                       [("Set-Cookie", "a=1"), ("Set-Cookie", "b=2"), ("X-Latin", "caf\xe9")])
        elif path.startswith("/redirect/"):
            left = int(path.rsplit("/", 1)[1])
            if left > 0:
                self.reply(302, b"", [("Location", "/redirect/%d" % (left - 1))])
            else:
                self.reply(200, b"landed")
        elif path == "/see-other":
            self.reply(303, b"", [("Location", "/echo/after")])
        elif path == "/to-http":
            port = self.server.server_address[1]
            self.reply(302, b"", [("Location", "http://127.0.0.1:%d/echo" % port)])
        elif path == "/slow-head":
            time.sleep(3)
            self.reply(200, b"late")
        elif path == "/slow-body":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            time.sleep(3)
        else:
            self.reply(400, b"unknown path")

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = handle_any


def stall(listener):
    held = []
    while True:
        connection, _ = listener.accept()
        held.append(connection)


def pipe(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    finally:
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def tunnel(client, target_port):
    global tunnels
    head = b""
    while b"\r\n\r\n" not in head:
        data = client.recv(4096)
        if not data:
            client.close()
            return
        head += data
    if not head.startswith(b"CONNECT "):
        client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
        client.close()
        return
    with tunnels_lock:
        tunnels += 1
    upstream = socket.create_connection(("127.0.0.1", target_port))
    client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    threading.Thread(target=pipe, args=(upstream, client), daemon=True).start()
    pipe(client, upstream)


def proxy(listener, target_port):
    while True:
        client, _ = listener.accept()
        threading.Thread(target=tunnel, args=(client, target_port), daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    https_port = server.server_address[1]
    stall_listener = socket.socket()
    stall_listener.bind(("127.0.0.1", 0))
    stall_listener.listen(16)
    proxy_listener = socket.socket()
    proxy_listener.bind(("127.0.0.1", 0))
    proxy_listener.listen(16)
    threading.Thread(target=stall, args=(stall_listener,), daemon=True).start()
    threading.Thread(target=proxy, args=(proxy_listener, https_port), daemon=True).start()
    print("ready %d %d %d" % (https_port, stall_listener.getsockname()[1],
                              proxy_listener.getsockname()[1]), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
