#!/usr/bin/env python3
"""Finds words in our files that read as a mention of a document outside the
code: a specification, its parts or its numbered sections. Code, tests,
comments, scripts and file names describe the system in its own words.

    check_wording.py [--self-test] ROOT

Prints each finding as path:line: text and exits 1 when there is one."""

import os
import re
import sys
import tempfile

# Our own design's records keep their names (RouteSpec, ChildSpec,
# parse_server_spec); these are the words that point elsewhere.
PATTERNS = [re.compile(p) for p in (
    r"\b(Program|Quit|Forwarder|Setup|Identity|ServiceClient|Url)Parts\b",
    r"\b(url|http|update)_parts\b",
    r"Parts?Messages",
    r"[Ss]pecification",
    r"\b[Aa]s specified\b",
    r"\bspecified build",
    r"\bPart [0-9]",
)]
SKIPPED_FOLDERS = {".git", "build", "node_modules", "dist", "test-results", "playwright-report"}
SKIPPED_FILES = {"package-lock.json"}
HERE = os.path.dirname(os.path.abspath(__file__))


def findings(root):
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(s for s in subfolders if s not in SKIPPED_FOLDERS)
        if os.path.abspath(folder) == HERE:
            continue
        for name in sorted(files):
            path = os.path.join(folder, name)
            shown = os.path.relpath(path, root)
            if any(p.search(name) for p in PATTERNS):
                yield f"{shown}: the file's name"
            if name in SKIPPED_FILES:
                continue
            try:
                with open(path, encoding="utf-8") as text:
                    lines = text.readlines()
            except (UnicodeDecodeError, OSError):
                continue  # not text
            for number, line in enumerate(lines, 1):
                if any(p.search(line) for p in PATTERNS):
                    yield f"{shown}:{number}: {line.strip()[:160]}"


def self_test():
    with tempfile.TemporaryDirectory() as root:
        planted = {
            "a.cpp": "struct ProgramParts {};\n",
            "b.sh": "# as specified above\n",
            "url_parts.hpp": "\n",
            "c.md": "See Part 2 of it.\n",
        }
        clean = {"d.cpp": "RouteSpec spec; parse_server_spec(); // the parts of a URL\n"}
        for name, text in {**planted, **clean}.items():
            with open(os.path.join(root, name), "w", encoding="utf-8") as out:
                out.write(text)
        found = list(findings(root))
        for name in planted:
            if not any(f.startswith(name) for f in found):
                sys.exit(f"self-test: the mention in {name} was not found")
        if any(f.startswith("d.cpp") for f in found):
            sys.exit(f"self-test: our own names were taken for mentions: {found}")


def main(argv):
    if argv and argv[0] == "--self-test":
        self_test()
        argv = argv[1:]
    if len(argv) != 1:
        sys.exit(__doc__)
    found = list(findings(argv[0]))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
