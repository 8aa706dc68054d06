#!/usr/bin/python3
"""Drives the program's page through WebKitWebDriver: checks the identity
object the page received (its storage key from the Secret Service), waits for
the page to show its status, starts the VPN from the page and waits until the status the
page shows reads Connected, takes a screenshot of the page at rest, and leaves the
session open (the test then ends the program as a user would).

usage: webdriver_start_vpn.py DRIVER_URL PROGRAM LIMIT_SECONDS

Prints one line per step; exits 1 at the first step that fails.
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "testing"))
from webdriver_session import WebDriverError, WebDriverSession, poll  # noqa: E402


def main():
    driver, program, limit = sys.argv[1], sys.argv[2], float(sys.argv[3])
    session = WebDriverSession.start(driver, program)
    script = session.script

    def wait_for(what, text, expected):
        found, value = poll(lambda: script(text), limit, lambda seen: seen == expected)
        print(f"ok: {what}" if found else f"FAILED: {what} (last seen {value!r})")
        return found

    identity = script("return window.__ZOLVE_DESKTOP__ || null")
    expected_keys = ["hwid", "model", "os", "osVersion", "storageKey", "appVersion"]
    # The driver's JSON does not keep the order of the keys.
    if (not isinstance(identity, dict) or sorted(identity) != sorted(expected_keys)
            or not re.fullmatch(r"[0-9a-f]{32}", identity["hwid"])
            or not re.fullmatch(r"[0-9a-fA-F]{64}", identity["storageKey"] or "")
            or identity["os"] != "Linux" or identity["appVersion"] != "1.6.1"):
        print(f"FAILED: the page's identity object, with a storage key (got {identity!r})")
        return 1
    print("ok: the page's identity object, with a storage key")

    status_text = "return document.getElementById('status').textContent"
    if not wait_for("the page shows Disconnected", status_text, "Disconnected"):
        return 1
    started = session.invoke("vpn_start")
    if started != {"ok": None}:
        print(f"FAILED: vpn_start from the page answers null (got {started!r})")
        return 1
    print("ok: vpn_start from the page answers null")
    if not wait_for("the page shows Connected", status_text, "Connected"):
        return 1
    if not wait_for("the page saw Connecting, then Connected",
                    "return window.statuses.join(' ')", "Disconnected Connecting Connected"):
        return 1
    # Nothing on the page changes any more: a screenshot still comes, and the
    # page is as it was.
    png = session.screenshot_png()
    if not png.startswith(b"\x89PNG\r\n\x1a\n"):
        print(f"FAILED: a screenshot of the page at rest is a PNG image (got {png[:16]!r})")
        return 1
    if script("return document.documentElement.childElementCount") != 2:
        print("FAILED: the page is as it was after a screenshot")
        return 1
    print("ok: a screenshot of the page at rest, and the page as it was")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except WebDriverError as error:
        print(f"FAILED: {error}")
        sys.exit(1)
