#!/usr/bin/python3
"""Asks one DNS server for a name's A record and prints the addresses.
  dns-query.py SERVER NAME [tcp|udp] [DEVICE]
With DEVICE the socket is bound to that interface, as a program that skips
the system's routes would do. Exit 0 with the answer; 1 with the failure."""
import socket
import sys

from dnslib import DNSRecord

server, name = sys.argv[1], sys.argv[2]
transport = sys.argv[3] if len(sys.argv) > 3 else "udp"
device = sys.argv[4] if len(sys.argv) > 4 else None
query = DNSRecord.question(name).pack()
kind = socket.SOCK_STREAM if transport == "tcp" else socket.SOCK_DGRAM
try:
    with socket.socket(socket.AF_INET, kind) as s:
        s.settimeout(3)
        if device:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, device.encode())
        if transport == "tcp":
            s.connect((server, 53))
            s.sendall(len(query).to_bytes(2, "big") + query)
            length = int.from_bytes(s.recv(2), "big")
            reply = b""
            while len(reply) < length:
                chunk = s.recv(length - len(reply))
                if not chunk:
                    break
                reply += chunk
        else:
            s.sendto(query, (server, 53))
            reply = s.recv(4096)
except OSError as error:
    print(f"dns-query: {error}")
    sys.exit(1)
answers = [str(record.rdata) for record in DNSRecord.parse(reply).rr]
print(" ".join(answers) if answers else "no answer")
sys.exit(0 if answers else 1)
