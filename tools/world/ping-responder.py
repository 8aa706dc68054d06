#!/usr/bin/python3
"""Answers ICMP echo requests to the VPN servers' ping addresses of the world
after a delay of each address's own, as servers far away would: on one
machine every echo comes back in well under a millisecond, which the page
takes for no measurement. The world's kernel is told not to answer echoes
itself (net.ipv4.icmp_echo_ignore_all), so this is the only answer.

usage: ping-responder.py ADDRESS=MILLISECONDS...
Prints "ready" once its socket is open.
"""

import socket
import struct
import sys
import threading
import time


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    total = (total >> 16) + (total & 0xFFFF)
    total += total >> 16
    return ~total & 0xFFFF


def reply_packet(source, destination, echo):
    icmp = bytearray(echo)
    icmp[0] = 0  # echo reply
    icmp[2:4] = b"\0\0"
    icmp[2:4] = struct.pack("!H", checksum(bytes(icmp)))
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(icmp), 0, 0, 64, socket.IPPROTO_ICMP, 0,
                         socket.inet_aton(source), socket.inet_aton(destination))
    header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
    return header + bytes(icmp)


def main():
    delays = {}
    for entry in sys.argv[1:]:
        address, milliseconds = entry.split("=", 1)
        delays[address] = float(milliseconds) / 1000
    receiver = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    sender = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    sender.setsockopt(socket.IPPROTO_IP, socket.IP_HDRINCL, 1)
    lock = threading.Lock()
    print("ready", flush=True)

    def answer_later(packet, source, destination, delay):
        time.sleep(delay)
        with lock:
            sender.sendto(packet, (destination, 0))

    while True:
        data, _ = receiver.recvfrom(65535)
        header_length = (data[0] & 0x0F) * 4
        echo = data[header_length:]
        if len(echo) < 8 or echo[0] != 8:
            continue
        source = socket.inet_ntoa(data[12:16])
        pinged = socket.inet_ntoa(data[16:20])
        if pinged not in delays:
            continue
        packet = reply_packet(pinged, source, echo)
        threading.Thread(target=answer_later, args=(packet, pinged, source, delays[pinged]),
                         daemon=True).start()


if __name__ == "__main__":
    main()
