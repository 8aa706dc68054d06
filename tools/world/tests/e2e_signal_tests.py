#!/usr/bin/python3
"""A journey stopped by SIGINT or SIGTERM while its window is being driven:
e2e.sh must stop the driver at once (which says where, in one line, with no
traceback), tear the world down and end with 130 or 143, leaving no process.

usage: e2e_signal_tests.py SERVICE DESKTOP_WORLD_BUILD TUNNEL

This test is the subreaper of everything the journey starts, so a process
the teardown missed stays its child, to be seen."""
import ctypes
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "e2e.sh")
PR_SET_CHILD_SUBREAPER = 36
PROGRAMS = sys.argv[1:4]


def children():
    found = []
    for task in os.listdir("/proc/self/task"):
        with open(f"/proc/self/task/{task}/children") as listing:
            found += [int(pid) for pid in listing.read().split()]
    return found


def descendants(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as listing:
            direct = [int(child) for child in listing.read().split()]
    except OSError:  # it has ended meanwhile
        return []
    return direct + [grand for child in direct for grand in descendants(child)]


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as name:
            return name.read().strip()
    except OSError:
        return ""


def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as line:
            return line.read().split(b"\0")
    except OSError:
        return []


def status_mask(pid, field):
    # A signal set of /proc/PID/status (SigCgt, ShdPnd, ...), 0 once it has ended.
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1], 16)
    except OSError:
        pass
    return 0


def has(mask, sig):
    return bool(mask & (1 << (sig - 1)))


def state(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return ""


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


class StoppedJourney(unittest.TestCase):
    def setUp(self):
        libc = ctypes.CDLL(None, use_errno=True)
        self.assertEqual(libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0, "not a subreaper")

    @staticmethod
    def end(journey):
        # After a failure here: what the journey left, or the journey itself.
        running = [journey.pid] + descendants(journey.pid) if journey.poll() is None else []
        for pid in running + children():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        journey.wait()
        reap()

    @staticmethod
    def read(output):
        output.seek(0)
        return output.read()

    def test_a_signal_tears_the_world_down(self):
        for sig, code in [(signal.SIGINT, 130), (signal.SIGTERM, 143)]:
            with self.subTest(signal=sig.name), tempfile.TemporaryDirectory(prefix="e2e-signal-") as shots, \
                    tempfile.TemporaryFile("w+") as output:
                # SIGINT at its default, whatever this test inherited: bash
                # cannot trap a signal that was ignored when it started. The
                # output goes to a file, not a pipe, which a process left
                # behind would hold open.
                journey = subprocess.Popen(
                    [E2E, "home-connect", shots, *PROGRAMS], text=True,
                    stdout=output, stderr=subprocess.STDOUT, start_new_session=True,
                    preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
                self.addCleanup(self.end, journey)
                # Once drive.py handles both signals, WebKitWebDriver is held
                # (SIGSTOP), so that drive.py waits on its next answer and
                # the journey cannot end before the signal; it goes on once
                # drive.py has ended, for the teardown to stop it.
                deadline = time.monotonic() + 120
                while True:
                    below = descendants(journey.pid)
                    drivers = [pid for pid in below
                               if any(part.endswith(b"/drive.py") for part in cmdline(pid))
                               and has(status_mask(pid, "SigCgt"), signal.SIGINT)
                               and has(status_mask(pid, "SigCgt"), signal.SIGTERM)]
                    webdrivers = [pid for pid in below if comm(pid) == "WebKitWebDriver"]
                    if drivers and webdrivers:
                        break
                    if journey.poll() is not None or time.monotonic() > deadline:
                        self.fail("the journey never started drive.py:\n" + self.read(output))
                    time.sleep(0.02)
                driver, webdriver = drivers[0], webdrivers[0]
                os.kill(webdriver, signal.SIGSTOP)
                self.assertNotIn(state(driver), ("Z", ""), "drive.py ended before WebKitWebDriver was held")
                journey.send_signal(sig)
                while state(driver) not in ("Z", ""):
                    if journey.poll() is not None or time.monotonic() > deadline:
                        self.fail(f"drive.py outlived the journey's {sig.name}:\n" + self.read(output))
                    time.sleep(0.02)
                os.kill(webdriver, signal.SIGCONT)
                journey.wait(timeout=120)
                out = self.read(output)
                print(out, flush=True)
                self.assertEqual(journey.returncode, code, out)
                self.assertRegex(out, re.compile(rf"^drive\.py: stopped by {sig.name} during ", re.M))
                self.assertNotIn("Traceback", out)
                deadline = time.monotonic() + 60
                reap()
                while children():
                    if time.monotonic() > deadline:
                        left = [f"{pid} {comm(pid)}" for pid in children()]
                        for pid in children():
                            os.kill(pid, signal.SIGKILL)
                        self.fail(f"left after the journey ended: {left}\n{out}")
                    time.sleep(0.1)
                    reap()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
