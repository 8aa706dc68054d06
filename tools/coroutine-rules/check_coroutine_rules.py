#!/usr/bin/env python3
"""Checks C++ sources for the two g++ 12 coroutine faults that
base/include/zolve/base/async/awaitable.hpp describes:

- a co_await whose result is used in an `if`, `while` or `for` condition
  (an init-statement before the condition is fine);
- a lambda or a braced temporary made inside a co_await expression.

Usage: check_coroutine_rules.py [--self-test] [FOLDER...]
Prints each finding as FILE:LINE: rule, and exits 1 when there is any.
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc")
SKIPPED_FOLDERS = {".git", "build", "node_modules", "web"}
LAMBDA = re.compile(r"\[[^\[\]]*\]\s*(\(|\{|mutable\b)")


def blank_out(text):
    """The text with comments and string and character literals replaced by
    spaces (line breaks kept), so only code is scanned."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delimiter = text[i + 2:open_paren]
            end = text.find(")" + delimiter + '"', open_paren)
            end = n if end < 0 else end + len(delimiter) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            # A digit separator (1'000) is not a character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and j < n and text[j] == c and (j - i) > 3:
                out.append(c)
                i += 1
                continue
            out.append(c + " " * (j - i - 1) + (c if j < n else ""))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def closing(code, open_at):
    """Index of the bracket closing the one at `open_at`."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    stack = [pairs[code[open_at]]]
    i = open_at + 1
    while i < len(code) and stack:
        c = code[i]
        if c in pairs:
            stack.append(pairs[c])
        elif c in ")]}":
            stack.pop()
        i += 1
    return i - 1


def top_level_split(text, separator):
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == separator and depth == 0:
            parts.append((start, text[start:i]))
            start = i + 1
    parts.append((start, text[start:]))
    return parts


def await_extent(code, start):
    """The end of the expression that begins with the co_await at `start`:
    the first `;` at its own depth, or a bracket closing one opened before it."""
    depth = 0
    i = start
    while i < len(code):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth < 0:
                return i
        elif c == ";" and depth == 0:
            return i
        i += 1
    return i


def findings(text):
    code = blank_out(text)
    line_of = lambda at: code.count("\n", 0, at) + 1
    found = []
    for match in re.finditer(r"\b(if|while|for)\s*(constexpr\s*)?\(", code):
        open_at = match.end() - 1
        inside = code[open_at + 1:closing(code, open_at)]
        parts = top_level_split(inside, ";")
        if match.group(1) == "for":
            condition = parts[1] if len(parts) == 3 else None
        else:
            condition = parts[-1]
        if condition and re.search(r"\bco_await\b", condition[1]):
            found.append((line_of(open_at + 1 + condition[0]),
                          "co_await in a condition: put its result in a variable first"))
    for match in re.finditer(r"\bco_await\b", code):
        expression = code[match.end():await_extent(code, match.end())]
        if LAMBDA.search(expression):
            found.append((line_of(match.start()),
                          "lambda inside a co_await expression: name it first"))
        elif "{" in expression:
            found.append((line_of(match.start()),
                          "braced temporary inside a co_await expression: name it first"))
    return sorted(set(found))


def check_folders(folders):
    count = 0
    for folder in folders:
        for root, dirs, files in os.walk(folder):
            dirs[:] = sorted(d for d in dirs if d not in SKIPPED_FOLDERS)
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(root, name)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for line, rule in findings(source.read()):
                        print(f"{path}:{line}: {rule}")
                        count += 1
    return count


# Each sample with the number of findings it must give.
SELF_TEST = [
    ("while (co_await rx.changed()) {}", 1),
    ("if (!co_await ready()) return;", 1),
    ("if (auto x = co_await f()) {}", 1),
    ("if (auto x = co_await f(); !x) {}", 0),
    ("const bool changed = co_await rx.changed();\nwhile (changed) {}", 0),
    ("co_await spawn_blocking([fd] { close(fd); });", 1),
    ("co_await wait({address, port}, limit);", 1),
    ("co_await f(Options{1});", 1),
    ("auto call = [fd] { close(fd); };\nco_await spawn_blocking(std::move(call));", 0),
    ("co_await sleep_for(pauses[n - 1]);", 0),
    ('co_await write("{not code}"); // while (co_await x)', 0),
    ("for (int i = 0; co_await more(); ++i) {}", 1),
    ("for (auto x : co_await all()) {}", 0),
    ("if (ok) { co_await done(); }", 0),
    ("x = 1'000; co_await f('{');", 0),
]


def self_test():
    failures = 0
    for sample, expected in SELF_TEST:
        got = len(findings(sample))
        if got != expected:
            print(f"self-test: {got} findings, not {expected}, in: {sample}")
            failures += 1
    return failures


def main(argv):
    args = argv[1:]
    failures = 0
    if args and args[0] == "--self-test":
        failures += self_test()
        args = args[1:]
    failures += check_folders(args or ["."])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
