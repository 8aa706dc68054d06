"""HTTPS server for the HTTP client's tests, on 127.0.0.1 only.

Prints "ready HTTPS_PORT STALL_PORT PROXY_PORT SOCKS_PORT" once listening. The
stall port accepts connections and never speaks; the proxy port is a CONNECT
proxy and the socks port a SOCKS5 proxy, both forwarding to the HTTPS port
whatever target they are asked for, and counting their tunnels (SOCKS5 ones
by whether the client sent an address or a name).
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
socks = {"address": 0, "name": 0}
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

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length) if length else b""

    def handle_any(self):
        body = self.read_body()
        path = self.path
        if path == "/upload":
            summary = {
                "received": len(body),
                "length": self.headers.get("Content-Length"),
                "chunked": self.headers.get("Transfer-Encoding", "").lower() == "chunked",
                "intact": body == bytes(i % 251 for i in range(len(body))),
            }
            self.reply(200, json.dumps(summary).encode(), [("Content-Type", "application/json")])
        elif path == "/keep-method":
            self.reply(307, b"", [("Location", "/upload")])
        elif path.startswith("/echo"):
            with tunnels_lock:
                count = tunnels
                socks_counts = dict(socks)
            echo = {
                "method": self.command,
                "path": path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
                "tunnels": count,
                "socks": socks_counts,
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
        elif path.startswith("/sized/"):
            self.reply(200, b"x" * int(path.rsplit("/", 1)[1]))
        elif path.startswith("/chunked/"):
            left = int(path.rsplit("/", 1)[1])
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            while left > 0:
                size = min(left, 65536)
                self.wfile.write(b"%x\r\n" % size + b"x" * size + b"\r\n")
                left -= size
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/see-other":
            self.reply(303, b"", [("Location", "/echo/after")])
        elif path.startswith("/to/"):
            port = self.server.server_address[1]
            host = path.rsplit("/", 1)[1]
            self.reply(302, b"", [("Location", "https://%s:%d/echo" % (host, port))])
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


def read_exactly(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise OSError("closed")
        data += chunk
    return data


def socks5(client, target_port):
    try:
        version, methods = read_exactly(client, 2)
        read_exactly(client, methods)
        client.sendall(b"\x05\x00")  # no authentication
        _, command, _, kind = read_exactly(client, 4)
        if kind == 1:
            read_exactly(client, 4)
            asked = "address"
        elif kind == 4:
            read_exactly(client, 16)
            asked = "address"
        else:
            read_exactly(client, read_exactly(client, 1)[0])
            asked = "name"
        read_exactly(client, 2)
        if version != 5 or command != 1:
            client.close()
            return
    except OSError:
        client.close()
        return
    with tunnels_lock:
        socks[asked] += 1
    upstream = socket.create_connection(("127.0.0.1", target_port))
    client.sendall(b"\x05\x00\x00\x01\x7f\x00\x00\x01" + target_port.to_bytes(2, "big"))
    threading.Thread(target=pipe, args=(upstream, client), daemon=True).start()
    pipe(client, upstream)


def proxy(listener, target_port, serve=tunnel):
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, target_port), daemon=True).start()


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
    socks_listener = socket.socket()
    socks_listener.bind(("127.0.0.1", 0))
    socks_listener.listen(16)
    threading.Thread(target=stall, args=(stall_listener,), daemon=True).start()
    threading.Thread(target=proxy, args=(proxy_listener, https_port), daemon=True).start()
    threading.Thread(target=proxy, args=(socks_listener, https_port, socks5), daemon=True).start()
    print("ready %d %d %d %d" % (https_port, stall_listener.getsockname()[1],
                                 proxy_listener.getsockname()[1],
                                 socks_listener.getsockname()[1]), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
