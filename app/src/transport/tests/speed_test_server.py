"""HTTPS speed-test server for the speed test's tests and benchmark.

  /__down?bytes=N   200 with N zero bytes
  /__up             reads the whole body and counts its bytes and whether all
                    of them are zero; 200 with an empty body
  /__control/script?status=N:CODE,...&delay=N:MS,...
                    resets the request count and scripts the answer of
                    request N (counted from 1, control requests not counted;
                    N may be "*" for every request): its status, or a delay
                    before its head
  /__control/stats  JSON: {"requests": [{"n", "method", "path", "peer",
                    "link", "body_bytes", "body_zeros"}, ...]}

Prints "pid PID" at once, then "ready PORT" once listening. With --devices
LABEL=DEV,... it waits for each device to exist and listens on 0.0.0.0 once
per device, each socket bound to its device, so that every request records
the link it arrived over; otherwise it listens on --listen and --port (link "lo"; port 0: any).
"""

import argparse
import json
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

ZEROS = bytes(1 << 20)
lock = threading.Lock()
state = {"count": 0, "status": {}, "delay": {}, "requests": []}


def scripted(table, number):
    if number in table:
        return table[number]
    return table.get("*")


def parse_script(text):
    table = {}
    for entry in filter(None, text.split(",")):
        key, value = entry.split(":", 1)
        table[key if key == "*" else int(key)] = int(value)
    return table


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        # The TLS handshake runs here, on this connection's own thread: done
        # in the accept loop, one slow handshake held up every connection
        # behind it, and a burst of them overflowed the listen queue.
        self.request.do_handshake()
        super().setup()

    def reply(self, status, body=b"", content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def read_body(self):
        """(bytes, all zero) of the request body, Content-Length or chunked."""
        total, zeros = 0, True

        def take(count):
            nonlocal total, zeros
            while count > 0:
                chunk = self.rfile.read(min(count, 1 << 20))
                if not chunk:
                    raise ConnectionError("body cut short")
                total += len(chunk)
                zeros = zeros and chunk.count(0) == len(chunk)
                count -= len(chunk)

        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    break
                take(size)
                self.rfile.readline()
        else:
            take(int(self.headers.get("Content-Length", "0")))
        return total, zeros

    def control(self, url):
        query = parse_qs(url.query)
        if url.path == "/__control/script":
            with lock:
                state["count"] = 0
                state["requests"] = []
                state["status"] = parse_script(query.get("status", [""])[0])
                state["delay"] = parse_script(query.get("delay", [""])[0])
            self.reply(200)
        elif url.path == "/__control/stats":
            with lock:
                body = json.dumps({"requests": state["requests"]}).encode()
            self.reply(200, body, "application/json")
        else:
            self.reply(404)

    def handle_any(self):
        url = urlsplit(self.path)
        if url.path.startswith("/__control/"):
            self.read_body()
            return self.control(url)
        body_bytes, body_zeros = self.read_body()
        with lock:
            state["count"] += 1
            number = state["count"]
            status = scripted(state["status"], number)
            delay = scripted(state["delay"], number)
            state["requests"].append({
                "n": number, "method": self.command, "path": self.path,
                "peer": self.client_address[0], "link": self.server.link,
                "body_bytes": body_bytes, "body_zeros": body_zeros})
        if delay:
            time.sleep(delay / 1000)
        if status is not None and status != 200:
            return self.reply(status, b"scripted")
        if url.path == "/__down":
            size = int(parse_qs(url.query).get("bytes", ["0"])[0])
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            view = memoryview(ZEROS)
            while size > 0:
                part = min(size, len(ZEROS))
                self.wfile.write(view[:part])
                size -= part
        elif url.path == "/__up":
            self.reply(200)
        else:
            self.reply(404)

    do_GET = do_POST = do_PUT = do_HEAD = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # The speed test's latency and probe runs connect many times at once.
    request_queue_size = 128

    def __init__(self, address, link, device, context):
        self.link = link
        self.device = device
        self.context = context
        super().__init__(address, Handler, bind_and_activate=False)
        if device:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, device.encode())
        self.server_bind()
        self.server_activate()

    def handle_error(self, request, client_address):
        # A client that leaves mid-body (a probe's time-out) is no fault.
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError)):
            super().handle_error(request, client_address)

    def get_request(self):
        connection, address = self.socket.accept()
        return self.context.wrap_socket(connection, server_side=True, do_handshake_on_connect=False), address


def device_exists(device):
    # Not /sys/class/net: sysfs shows the namespace it was mounted in.
    try:
        socket.if_nametoindex(device)
        return True
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--listen", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--devices", default="")
    args = parser.parse_args()
    print("pid %d" % os.getpid(), flush=True)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["http/1.1"])

    links = [entry.split("=", 1) for entry in filter(None, args.devices.split(","))]
    servers = []
    if links:
        deadline = time.monotonic() + 20
        for _, device in links:
            while not device_exists(device):
                if time.monotonic() > deadline:
                    sys.exit("device %s did not appear" % device)
                time.sleep(0.02)
        port = 0
        for label, device in links:
            server = Server(("0.0.0.0", port), label, device, context)
            port = server.server_address[1]
            servers.append(server)
    else:
        servers.append(Server((args.listen, args.port), "lo", None, context))
        port = servers[0].server_address[1]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("ready %d" % port, flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
