#!/usr/bin/python3
"""Tests of the engine launcher's adaptation for v2ray and of its direct relay.
Re-runs itself under `unshare -n` (root needed): the relay's connections stay
inside a network namespace of the test's own."""
import importlib.machinery
import importlib.util
import os
import socket
import struct
import subprocess
import sys
import threading
import unittest

# Where ZOLVE_REQUIRE_FACILITIES=1, as CI runs the tests, a missing facility is
# a failure that names it, not a skip (testing/facility.sh does the same).
FACILITIES_REQUIRED = os.environ.get("ZOLVE_REQUIRE_FACILITIES") == "1"


def missing_facility(what):
    """Why a test cannot run here: a skip, or a failure where facilities are required."""
    if FACILITIES_REQUIRED:
        return "missing facility: " + what + " (ZOLVE_REQUIRE_FACILITIES=1)"
    return "needs " + what


if os.environ.get("ZOLVE_LAUNCHER_TEST_NS") != "1":
    if os.geteuid() != 0:
        print("launcher tests: " + missing_facility("root for a network namespace"))
        sys.exit(1 if FACILITIES_REQUIRED else 77)
    os.environ["ZOLVE_LAUNCHER_TEST_NS"] = "1"
    os.execvp("unshare", ["unshare", "-n", sys.executable, *sys.argv])

HERE = os.path.dirname(os.path.abspath(__file__))
loader = importlib.machinery.SourceFileLoader("zolve_core", os.path.join(HERE, "..", "zolve-core"))
spec = importlib.util.spec_from_loader("zolve_core", loader)
launcher = importlib.util.module_from_spec(spec)
loader.exec_module(launcher)

# The configuration as the service hands it over for a connection with
# bypass domains: sniffing by the page's rewrite, the direct outbound pinned
# to the physical interface.
def bypass_config():
    return {
        "inbounds": [{"tag": "socks-in", "protocol": "socks", "listen": "127.0.0.1", "port": 10808,
                      "sniffing": {"enabled": True, "destOverride": ["http", "tls", "quic"], "routeOnly": True}}],
        "outbounds": [
            {"tag": "proxy", "protocol": "vmess", "settings": {"vnext": [{"address": "203.0.113.7", "port": 443, "users": [
                {"id": "7c3f1e2a-95d4-4b6e-8a10-2f4c6d8e0b13", "alterId": 0}]}]}},
            {"tag": "direct", "protocol": "freedom", "settings": {"domainStrategy": "UseIP"},
             "streamSettings": {"sockopt": {"interface": "eth0"}}},
            {"protocol": "freedom"},
            {"protocol": "blackhole", "tag": "zolve-drop"}],
        "routing": {"rules": [{"ip": ["224.0.0.0/4"], "outboundTag": "zolve-drop"},
                              {"type": "field", "domain": ["domain:example.test"], "outboundTag": "direct"}]},
    }


class Adaptation(unittest.TestCase):
    def test_bypass_configuration_becomes_one_v2ray_reads(self):
        asked = []
        config = launcher.adapted(bypass_config(), lambda interface: asked.append(interface) or 4242)
        self.assertEqual(config["inbounds"][0]["sniffing"]["destOverride"], ["http", "tls"])
        self.assertEqual(config["outbounds"][1], {
            "tag": "direct", "protocol": "socks",
            "settings": {"servers": [{"address": "127.0.0.1", "port": 4242}]}})
        self.assertEqual(asked, ["eth0"])
        # A freedom outbound nobody pinned, and the others, stay as they were.
        self.assertEqual(config["outbounds"][2], {"protocol": "freedom"})
        self.assertEqual(config["outbounds"][0]["protocol"], "vmess")
        self.assertEqual([rule["type"] for rule in config["routing"]["rules"]], ["field", "field"])

    def test_v2ray_accepts_the_adapted_configuration(self):
        if not os.path.exists(launcher.ENGINE):
            if FACILITIES_REQUIRED:
                self.fail(missing_facility(launcher.ENGINE))
            self.skipTest(missing_facility(launcher.ENGINE))
        config = launcher.adapted(bypass_config(), lambda interface: 4242)
        config["inbounds"][0]["port"] = 10899
        result = subprocess.run([launcher.ENGINE, "-test", "-config", "stdin:", "-format", "json"],
                                input=launcher.json.dumps(config).encode(), capture_output=True)
        self.assertEqual(result.returncode, 0, result.stdout.decode() + result.stderr.decode())


def socks_request(port, command, address, target_port):
    client = socket.create_connection(("127.0.0.1", port), timeout=5)
    client.sendall(b"\x05\x01\x00")
    assert client.recv(2) == b"\x05\x00"
    if isinstance(address, bytes):
        head = b"\x01" + address
    else:
        head = b"\x03" + bytes([len(address)]) + address.encode()
    client.sendall(b"\x05" + bytes([command]) + b"\x00" + head + struct.pack("!H", target_port))
    reply = launcher.receive_exactly(client, 10)
    return client, reply[1]


class Relay(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        # A second interface the relay can be pinned to, which cannot reach
        # the loopback addresses.
        subprocess.run(["ip", "link", "add", "zt0", "type", "veth", "peer", "name", "zt1"], check=True)
        subprocess.run(["ip", "addr", "add", "10.77.0.1/24", "dev", "zt0"], check=True)
        subprocess.run(["ip", "link", "set", "zt0", "up"], check=True)
        cls.server = socket.create_server(("127.0.0.1", 0))
        cls.server_port = cls.server.getsockname()[1]
        threading.Thread(target=cls.echo, daemon=True).start()

    @classmethod
    def echo(cls):
        while True:
            connection, _ = cls.server.accept()
            with connection:
                while data := connection.recv(1024):
                    connection.sendall(b"echo " + data)

    def test_connects_by_address_and_by_name_through_its_interface(self):
        relay = launcher.DirectRelay("lo")
        for address in (socket.inet_aton("127.0.0.1"), "localhost"):
            with self.subTest(address=address):
                client, code = socks_request(relay.port, 1, address, self.server_port)
                with client:
                    self.assertEqual(code, 0)
                    client.sendall(b"hello")
                    self.assertEqual(client.recv(1024), b"echo hello")

    def test_a_connection_the_interface_cannot_carry_fails(self):
        relay = launcher.DirectRelay("zt0")
        client, code = socks_request(relay.port, 1, socket.inet_aton("127.0.0.1"), self.server_port)
        client.close()
        self.assertNotEqual(code, 0)

    def test_udp_is_refused(self):
        relay = launcher.DirectRelay("lo")
        client, code = socks_request(relay.port, 3, socket.inet_aton("0.0.0.0"), 0)
        client.close()
        self.assertEqual(code, 7)


if __name__ == "__main__":
    unittest.main(verbosity=2)
