#!/usr/bin/python3
"""Tests of scripts/demo up to the point where it enters its namespaces: its
arguments, what reaches the terminal while it builds, and a signal during a
long step. The demo runs from a copy of itself in a scratch tree, with
stand-ins for scripts/setup, cmake and unshare, so nothing is built."""
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, "..", "..", "..", "scripts", "demo")
STEP_GROUP = os.path.join(HERE, "..", "step-group.sh")

SETUP = """#!/bin/sh
echo "setup ran" >>"$DEMO_TEST_TRACE"
echo "Reading package lists... (setup's own line)"
"""

# The build: "ok" prints a compiler's noise among ninja's status lines,
# "fail" stops with an error, "hang" is a step that never ends by itself.
CMAKE = """#!/bin/sh
[ "$1" = --build ] || { echo "-- Configuring done (cmake's own line)"; exit 0; }
case "$DEMO_TEST_BUILD" in
ok)
  echo "[0/2] Re-checking globbed directories..."; echo "[1/2] Re-running CMake..."; echo "[2/2] done"
  i=1
  while [ $i -le 20 ]; do echo "[$i/20] Building CXX object part$i.o"; echo "noise from the compiler"; i=$((i + 1)); done ;;
fail) echo "[1/3] Building CXX object part1.o"; echo "part1.cpp:1: error: the planted failure"; exit 1 ;;
hang) echo $$ >"$DEMO_TEST_TRACE.build-pid"; exec sleep 120 ;;
esac
"""

UNSHARE = """#!/bin/sh
echo "namespaces entered: shots=$ZOLVE_DEMO_SHOTS auto=$ZOLVE_DEMO_AUTO"
"""


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class Demo(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="demo-tests-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        tree = os.path.join(self.root, "tree")
        os.makedirs(os.path.join(tree, "scripts"))
        os.makedirs(os.path.join(self.root, "bin"))
        os.makedirs(os.path.join(self.root, "cwd"))
        shutil.copy(DEMO, os.path.join(tree, "scripts", "demo"))
        os.makedirs(os.path.join(tree, "tools", "world"))
        shutil.copy(STEP_GROUP, os.path.join(tree, "tools", "world", "step-group.sh"))
        for path, text in [(os.path.join(tree, "scripts", "setup"), SETUP),
                           (os.path.join(self.root, "bin", "cmake"), CMAKE),
                           (os.path.join(self.root, "bin", "unshare"), UNSHARE)]:
            with open(path, "w") as script:
                script.write(text)
            os.chmod(path, 0o755)
        self.demo = os.path.join(tree, "scripts", "demo")
        self.trace = os.path.join(self.root, "trace")
        self.build_log = os.path.join(tree, "build", "demo-build.log")

    def start(self, args, build="ok", display=None):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "ZOLVE_DEMO_NS")}
        env.update(PATH=os.path.join(self.root, "bin") + ":" + env["PATH"],
                   DEMO_TEST_TRACE=self.trace, DEMO_TEST_BUILD=build, ZOLVE_JOBS="2")
        if display:
            env["DISPLAY"] = display
        # SIGINT at its default, whatever this test inherited: bash cannot
        # trap a signal that was ignored when it started.
        process = subprocess.Popen(
            [self.demo, *args], cwd=os.path.join(self.root, "cwd"), env=env, text=True,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.addCleanup(self.kill_group, process)
        return process

    @staticmethod
    def kill_group(process):
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.communicate()

    def run_demo(self, args, **kwargs):
        process = self.start(args, **kwargs)
        out, err = process.communicate(timeout=60)
        return process.returncode, out, err

    def test_arguments(self):
        # args, exit code, text on stdout, text on stderr
        cases = [
            (["--help"], 0, "usage: scripts/demo [--auto] [--shots DIR]", ""),
            (["-h"], 0, "ZOLVE_JOBS", ""),
            (["--shots"], 2, "", "--shots needs a folder"),
            (["--shots", "--auto"], 2, "", "--shots needs a folder"),
            (["--auto", "--bogus"], 2, "", "unknown argument --bogus"),
        ]
        for args, code, out_text, err_text in cases:
            with self.subTest(args=args):
                got, out, err = self.run_demo(args)
                self.assertEqual(got, code, out + err)
                self.assertIn(out_text, out)
                self.assertIn(err_text, err)
                self.assertFalse(os.path.exists(self.trace), "the build was started")

    def test_runs_to_its_namespaces(self):
        cwd = os.path.join(self.root, "cwd")
        shots = os.path.join(self.root, "tree", "build", "demo-screenshots")
        # args, display, says it drives itself, the shots folder handed on
        cases = [
            ([], None, True, shots),
            ([], ":5", False, shots),
            (["--auto", "--shots", "out"], ":5", False, os.path.join(cwd, "out")),
        ]
        for args, display, drives_itself, handed_on in cases:
            with self.subTest(args=args, display=display):
                code, out, err = self.run_demo(args, display=display)
                self.assertEqual(code, 0, out + err)
                self.assertEqual("drives itself" in out, drives_itself, out)
                self.assertIn(f"namespaces entered: shots={handed_on} auto=", out)
                self.assertTrue(os.path.isdir(handed_on))
        # Only progress reaches the terminal; the log has every line.
        for progress in ["100% (2 of 2 build steps)", " 50% (10 of 20 build steps)", "100% (20 of 20 build steps)"]:
            self.assertIn(progress, out)
        self.assertNotIn("(0 of", out)
        for line in ["noise from the compiler", "Building CXX object", "Configuring done", "setup's own line"]:
            self.assertNotIn(line, out + err)
        with open(self.build_log) as log:
            logged = log.read()
        for line in ["noise from the compiler", "[20/20] Building CXX object part20.o", "Configuring done",
                     "setup's own line"]:
            self.assertIn(line, logged)

    def test_a_failed_build_shows_the_end_of_its_log(self):
        code, out, err = self.run_demo([], build="fail")
        self.assertEqual(code, 1, out + err)
        self.assertIn("the build failed", err)
        self.assertIn("error: the planted failure", err)
        self.assertNotIn("namespaces entered", out)

    def test_a_signal_stops_the_running_step_at_once(self):
        # The build step sleeps 120 s; the demo must end long before, with
        # the step's whole process group gone.
        for sig, code in [(signal.SIGINT, 130), (signal.SIGTERM, 143)]:
            with self.subTest(signal=sig.name):
                pid_file = self.trace + ".build-pid"
                if os.path.exists(pid_file):
                    os.remove(pid_file)
                process = self.start([], build="hang")
                deadline = time.monotonic() + 30
                while not (os.path.exists(pid_file) and os.path.getsize(pid_file)):
                    self.assertLess(time.monotonic(), deadline, "the build step never started")
                    time.sleep(0.05)
                with open(pid_file) as f:
                    step = int(f.read())
                process.send_signal(sig)
                out, err = process.communicate(timeout=60)
                self.assertEqual(process.returncode, code, out + err)
                self.assertNotIn("Traceback", out + err)
                deadline = time.monotonic() + 30
                while running(step):
                    self.assertLess(time.monotonic(), deadline, "the build step outlived the demo")
                    time.sleep(0.05)


if __name__ == "__main__":
    unittest.main(verbosity=2)
