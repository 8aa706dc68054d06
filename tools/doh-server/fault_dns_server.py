#!/usr/bin/python3
"""A DNS server for tests: DNS over HTTPS (HTTP/2 over TLS) and plain DNS over
UDP and TCP on loopback. What it does is chosen by the first label of the name
asked for, so a test scripts faults through the names it queries:

  a          answers A 192.0.2.1 / AAAA 2001:db8::1 / TXT "a"
  slow       the same after 300 ms
  hang       never answers
  hangonce   never answers the first query for a name, answers like "a" later ones
  resetonce  resets the HTTP/2 stream of the first query for a name, answers
             like "a" later ones
  http500    HTTP status 500
  wrongtype  a valid answer labelled text/plain
  cut        half of a valid answer
  reset      resets the HTTP/2 stream
  nx         NXDOMAIN
  big        over UDP: an empty answer with the truncation flag; over TCP: 40 A records
  latetc     over UDP: the truncation flag after 2.7 s; over TCP: never answers
  otherq     over UDP: first an answer with the query's id for another question
             (A 203.0.113.66 for forged.test), then the real one with the name
             in upper case
  wrongq     the question evil.test instead, and evil.test A 203.0.113.66
  wrongtypeq the question with type AAAA instead, and A 203.0.113.66
  wrongclassq the question with class CH instead, and A 203.0.113.66
  noq        no question, and A 203.0.113.66
  upperq     the question and A 192.0.2.1 with the name in upper case
  othername  A 203.0.113.66 owned by elsewhere.test
  mixed      A 192.0.2.1, and A 203.0.113.66 owned by elsewhere.test
  chain      the name is an alias of hop.chain.test, an alias of end.chain.test
             (A 192.0.2.7); beside them elsewhere.test is an alias of
             trap.test (A 203.0.113.66)
  loop       the name is an alias of loop2.test, an alias of the name
  echo       over DoH: the query itself; over UDP: first the query itself,
             then an answer like "a"
  conns      TXT: how many TLS connections were accepted so far
  ping       answers like "a" after sending an HTTP/2 PING on every other open
             DoH connection (so their clients' TCP stacks have to answer)

A second TLS port offers only HTTP/1.1 and answers every POST there.

Prints one line "ready <doh-port> <udp-port> <tcp-port> <http1-port>" once it
listens.
Run with Debian's /usr/bin/python3 (python3-h2, python3-dnslib).
"""

import argparse
import asyncio
import ssl
import sys

import h2.config
import h2.connection
import h2.events
from dnslib import AAAA, CLASS, CNAME, QTYPE, RCODE, RR, TXT, A, DNSRecord

connections = 0
open_connections = set()
names_seen = set()  # for hangonce and resetonce
FORGED = "203.0.113.66"  # what no answer to our tests' questions holds


def answer(query_bytes, transport):
    """The reply bytes for a query, or an action word for the HTTP side."""
    request = DNSRecord.parse(query_bytes)
    qname = request.q.qname
    label = str(qname).split(".")[0].lower()
    reply = request.reply()
    qtype = request.q.qtype
    if label == "nx":
        reply.header.rcode = RCODE.NXDOMAIN
    elif label == "conns":
        reply.add_answer(RR(qname, QTYPE.TXT, rdata=TXT(str(connections)), ttl=5))
    elif label == "wrongq":
        reply.q.qname = "evil.test"
        reply.add_answer(RR("evil.test", QTYPE.A, rdata=A(FORGED), ttl=60))
    elif label == "wrongtypeq":
        reply.q.qtype = QTYPE.AAAA
        reply.add_answer(RR(qname, QTYPE.A, rdata=A(FORGED), ttl=60))
    elif label == "wrongclassq":
        reply.q.qclass = CLASS.CH
        reply.add_answer(RR(qname, QTYPE.A, rdata=A(FORGED), ttl=60))
    elif label == "noq":
        reply.questions = []
        reply.add_answer(RR(qname, QTYPE.A, rdata=A(FORGED), ttl=60))
    elif label == "upperq":
        upper = str(qname).upper()
        reply.q.qname = upper
        reply.add_answer(RR(upper, QTYPE.A, rdata=A("192.0.2.1"), ttl=60))
    elif label in ("othername", "mixed"):
        if label == "mixed":
            reply.add_answer(RR(qname, QTYPE.A, rdata=A("192.0.2.1"), ttl=60))
        reply.add_answer(RR("elsewhere.test", QTYPE.A, rdata=A(FORGED), ttl=60))
    elif label == "chain":
        reply.add_answer(RR(qname, QTYPE.CNAME, rdata=CNAME("Hop.Chain.Test"), ttl=60))
        reply.add_answer(RR("elsewhere.test", QTYPE.CNAME, rdata=CNAME("trap.test"), ttl=60))
        reply.add_answer(RR("trap.test", QTYPE.A, rdata=A(FORGED), ttl=60))
        reply.add_answer(RR("hop.chain.test", QTYPE.CNAME, rdata=CNAME("end.chain.test"), ttl=60))
        reply.add_answer(RR("END.chain.test", QTYPE.A, rdata=A("192.0.2.7"), ttl=60))
    elif label == "loop":
        reply.add_answer(RR(qname, QTYPE.CNAME, rdata=CNAME("loop2.test"), ttl=60))
        reply.add_answer(RR("loop2.test", QTYPE.CNAME, rdata=CNAME(qname), ttl=60))
    elif label in ("big", "latetc"):
        if transport == "udp":
            reply.header.tc = 1
        else:
            for i in range(40):
                reply.add_answer(RR(qname, QTYPE.A, rdata=A(f"192.0.2.{i + 1}"), ttl=60))
    elif qtype == QTYPE.A:
        reply.add_answer(RR(qname, QTYPE.A, rdata=A("192.0.2.1"), ttl=60))
    elif qtype == QTYPE.AAAA:
        reply.add_answer(RR(qname, QTYPE.AAAA, rdata=AAAA("2001:db8::1"), ttl=60))
    elif qtype == QTYPE.TXT:
        reply.add_answer(RR(qname, QTYPE.TXT, rdata=TXT(label), ttl=60))
    return label, reply.pack()


class DohProtocol(asyncio.Protocol):
    def __init__(self):
        self.conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False))
        self.bodies = {}

    def connection_made(self, transport):
        global connections
        connections += 1
        self.transport = transport
        open_connections.add(self)
        self.conn.initiate_connection()
        self.flush()

    def connection_lost(self, exc):
        open_connections.discard(self)

    def flush(self):
        self.transport.write(self.conn.data_to_send())

    def data_received(self, data):
        try:
            events = self.conn.receive_data(data)
        except Exception:
            self.transport.close()
            return
        for event in events:
            if isinstance(event, h2.events.RequestReceived):
                self.bodies[event.stream_id] = b""
            elif isinstance(event, h2.events.DataReceived):
                self.bodies[event.stream_id] = self.bodies.get(event.stream_id, b"") + event.data
                self.conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
            elif isinstance(event, h2.events.StreamEnded):
                asyncio.ensure_future(self.respond(event.stream_id, self.bodies.pop(event.stream_id)))
        self.flush()

    async def respond(self, stream_id, body):
        label, reply = answer(body, "doh")
        if label in ("hangonce", "resetonce"):
            name = str(DNSRecord.parse(body).q.qname).lower()
            if name not in names_seen:
                names_seen.add(name)
                label = label[: -len("once")]
        if label == "hang":
            return
        if label == "slow":
            await asyncio.sleep(0.3)
        if label == "ping":
            for other in open_connections - {self}:
                other.conn.ping(b"zolvepng")
                other.flush()
        if label == "reset":
            self.conn.reset_stream(stream_id)
            self.flush()
            return
        status = "500" if label == "http500" else "200"
        content_type = "text/plain" if label == "wrongtype" else "application/dns-message"
        if label == "cut":
            reply = reply[: len(reply) // 2]
        if label == "echo":
            reply = body
        self.conn.send_headers(
            stream_id,
            [(":status", status), ("content-type", content_type), ("content-length", str(len(reply)))],
        )
        self.conn.send_data(stream_id, reply, end_stream=True)
        self.flush()


class UdpProtocol(asyncio.DatagramProtocol):
    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        label, reply = answer(data, "udp")
        if label == "otherq":
            forged = DNSRecord.parse(data).reply()
            forged.q.qname = "forged.test"
            forged.add_answer(RR("forged.test", QTYPE.A, rdata=A("203.0.113.66"), ttl=60))
            self.transport.sendto(forged.pack(), addr)
            genuine = DNSRecord.parse(reply)
            genuine.q.qname = str(genuine.q.qname).upper()
            self.transport.sendto(genuine.pack(), addr)
        elif label == "echo":
            self.transport.sendto(data, addr)
            self.transport.sendto(reply, addr)
        elif label == "latetc":
            asyncio.get_running_loop().call_later(2.7, self.transport.sendto, reply, addr)
        elif label != "hang":
            self.transport.sendto(reply, addr)


async def serve_tcp(reader, writer):
    try:
        while True:
            length = int.from_bytes(await reader.readexactly(2), "big")
            label, reply = answer(await reader.readexactly(length), "tcp")
            if label in ("hang", "latetc"):
                continue
            writer.write(len(reply).to_bytes(2, "big") + reply)
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError):
        writer.close()


async def serve_http1(reader, writer):
    try:
        length = 0
        while True:
            line = await reader.readline()
            if line in (b"\r\n", b""):
                break
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        _, reply = answer(await reader.readexactly(length), "doh")
        writer.write(
            b"HTTP/1.1 200 OK\r\ncontent-type: application/dns-message\r\n"
            + b"content-length: " + str(len(reply)).encode() + b"\r\n\r\n" + reply
        )
        await writer.drain()
    finally:
        writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["h2"])
    loop = asyncio.get_running_loop()
    doh = await loop.create_server(DohProtocol, args.address, 0, ssl=context)
    udp, _ = await loop.create_datagram_endpoint(UdpProtocol, local_addr=(args.address, 0))
    tcp = await asyncio.start_server(serve_tcp, args.address, udp.get_extra_info("sockname")[1])
    http1_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    http1_context.load_cert_chain(args.cert, args.key)
    http1_context.set_alpn_protocols(["http/1.1"])
    http1 = await asyncio.start_server(serve_http1, args.address, 0, ssl=http1_context)
    print(
        "ready",
        doh.sockets[0].getsockname()[1],
        udp.get_extra_info("sockname")[1],
        tcp.sockets[0].getsockname()[1],
        http1.sockets[0].getsockname()[1],
        flush=True,
    )
    await asyncio.Event().wait()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
