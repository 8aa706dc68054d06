#!/usr/bin/python3
"""testing/webdriver_session.py against a driver that goes away in the middle
of its answer, as WebKitWebDriver does when a run is torn down: the caller
gets a WebDriverError (one line where a journey reports it), not whatever
the HTTP client raised."""
import os
import socket
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from webdriver_session import WebDriverError, WebDriverSession  # noqa: E402


class BrokenDriver:
    """Accepts one connection on loopback, reads the request, writes ANSWER
    (perhaps nothing) and closes."""

    def __init__(self, answer):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.url = "http://127.0.0.1:%d" % self.listener.getsockname()[1]
        self.answer = answer
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        connection, _ = self.listener.accept()
        with connection:
            connection.recv(65536)
            connection.sendall(self.answer)
        self.listener.close()


class DriverGoneAway(unittest.TestCase):
    def test_a_broken_answer_is_a_webdriver_error(self):
        # what the driver wrote before it closed
        cases = [
            ("nothing", b""),
            ("half a status line", b"HTTP/1.1 2"),
            ("a body cut short", b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"value\":"),
        ]
        for name, answer in cases:
            with self.subTest(name):
                driver = BrokenDriver(answer)
                with self.assertRaises(WebDriverError):
                    WebDriverSession(driver.url, "session").script("return 1;")
                driver.thread.join()


if __name__ == "__main__":
    unittest.main(verbosity=2)
