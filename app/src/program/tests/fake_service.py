#!/usr/bin/python3
"""A stand-in for zolve-service on a Unix socket, for the program tests.

usage: fake_service.py SOCKET PID_FILE RECORD_FILE [--status NAME] [--stuck]

Speaks the service's line protocol: answers `status` with the current status
(NAME at start, default Disconnected), `start` with ok and then the events
Connecting and Connected, `stop` with ok and then Disconnecting and
Disconnected (with --stuck: ok, and the status never changes), anything else
with ok. Appends every request line to RECORD_FILE, and the pid of each
client (SO_PEERCRED) to RECORD_FILE.peers. Writes its pid to
PID_FILE once the socket listens, as the service does.
"""

import json
import os
import socket
import struct
import sys
import threading
import time

STEP_SECONDS = 0.3


def main():
    args = sys.argv[1:]
    socket_path, pid_file, record_file = args[0], args[1], args[2]
    state = {"status": "Disconnected", "stuck": False}
    if "--status" in args:
        state["status"] = args[args.index("--status") + 1]
    state["stuck"] = "--stuck" in args
    lock = threading.Lock()
    clients = []

    def send(conn, message):
        line = (json.dumps(message, separators=(",", ":")) + "\n").encode()
        with lock:
            try:
                conn.sendall(line)
            except OSError:
                pass

    def set_status(value):
        with lock:
            state["status"] = value
            targets = list(clients)
        for conn in targets:
            send(conn, {"kind": "event", "data": {"type": "status", "status": value}})

    def later(*statuses):
        def run():
            for value in statuses:
                time.sleep(STEP_SECONDS)
                set_status(value)
        threading.Thread(target=run, daemon=True).start()

    def serve(conn):
        with lock:
            clients.append(conn)
        buffered = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            buffered += chunk
            while b"\n" in buffered:
                line, buffered = buffered.split(b"\n", 1)
                with open(record_file, "a") as record:
                    record.write(line.decode() + "\n")
                request = json.loads(line)
                kind = request["body"]["type"]
                body = {"type": "ok"}
                if kind == "status":
                    with lock:
                        body = {"type": "status", "status": state["status"]}
                send(conn, {"kind": "response", "data": {"id": request["id"], "body": body}})
                if kind == "start":
                    later("Connecting", "Connected")
                elif kind == "stop" and not state["stuck"]:
                    later("Disconnecting", "Disconnected")
        with lock:
            clients.remove(conn)
        conn.close()

    if os.path.exists(socket_path):
        os.unlink(socket_path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(socket_path)
    server.listen(8)
    with open(pid_file + ".new", "w") as out:
        out.write(f"{os.getpid()}\n")
    os.chmod(pid_file + ".new", 0o644)
    os.rename(pid_file + ".new", pid_file)
    while True:
        conn, _ = server.accept()
        creds = conn.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
        with open(record_file + ".peers", "a") as peers:
            peers.write(f"{struct.unpack('3i', creds)[0]}\n")
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
