#!/usr/bin/python3
"""The configure-time check that the front end's npm packages are installed."""
import os
import subprocess
import tempfile
import unittest

MODULE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ZolveWebPackages.cmake")


class WebPackages(unittest.TestCase):
    def test_configure_asks_for_setup_without_node_modules(self):
        # web/node_modules as: nothing, a file or the installed packages;
        # whether configure goes on, and its text on stderr
        cases = [
            (None, False, "node_modules is missing: run scripts/setup first"),
            ("file", False, "run scripts/setup first"),
            ("packages", True, ""),
        ]
        for node_modules, passes, text in cases:
            with self.subTest(node_modules=node_modules), tempfile.TemporaryDirectory() as root:
                web = os.path.join(root, "web")
                os.makedirs(web)
                if node_modules == "packages":
                    os.makedirs(os.path.join(web, "node_modules", "vite"))
                elif node_modules == "file":
                    open(os.path.join(web, "node_modules"), "w").close()
                script = os.path.join(root, "check.cmake")
                with open(script, "w") as f:
                    f.write(f'include("{MODULE}")\nzolve_require_web_packages("{web}")\n')
                run = subprocess.run(["cmake", "-P", script], capture_output=True, text=True)
                self.assertEqual(run.returncode == 0, passes, run.stderr)
                self.assertIn(text, run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
