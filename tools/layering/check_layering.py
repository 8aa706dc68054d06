#!/usr/bin/env python3
"""Checks that every include runs down the link graph of our libraries.

It reads the libraries from the CMake files (zolve_library, add_library,
target_link_libraries, target_include_directories) and the `#include
"zolve/..."` lines of their sources, their private headers and their public
headers. Two findings:

- an include whose header belongs to no library that the including library
  links, itself or through others (an include running up or sideways);
- a circle among the include folders: folder A includes from folder B and B,
  through any others, from A. Libraries sharing one include folder count as
  one there, so that a folder cannot be both above and below another.

Usage: check_layering.py [--self-test] [ROOT]
Prints each finding and exits 1 when there is any.
"""

import os
import re
import sys
import tempfile

TOP_FOLDERS = ("base", "protocol", "service", "app", "testing", "tools")
SKIPPED_FOLDERS = {".git", "build", "node_modules", "web"}
COMMAND = re.compile(
    r"\b(zolve_library|add_library|target_link_libraries|target_include_directories)\s*\(([^()]*)\)",
    re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
KEYWORDS = {"SOURCES", "DEPS", "PRIVATE_DEPS", "PUBLIC", "PRIVATE", "INTERFACE", "STATIC",
            "OBJECT", "SHARED", "SYSTEM"}


class Library:
    def __init__(self, name, folder):
        self.name = name
        self.folder = folder  # where its CMake file is
        self.sources = []
        self.include_dirs = []
        self.deps = set()


def cmake_files(root):
    for top in TOP_FOLDERS:
        for folder, subfolders, files in os.walk(os.path.join(root, top)):
            subfolders[:] = sorted(f for f in subfolders if f not in SKIPPED_FOLDERS)
            for name in sorted(files):
                if name == "CMakeLists.txt" or name.endswith(".cmake"):
                    yield os.path.join(folder, name)


def strip_comments(text):
    return re.sub(r"#[^\n]*", "", text)


def read_libraries(root):
    libraries = {}
    for path in cmake_files(root):
        folder = os.path.dirname(path)
        with open(path, encoding="utf-8") as f:
            text = strip_comments(f.read())
        for command, body in COMMAND.findall(text):
            words = body.split()
            if not words or "$" in words[0]:
                continue
            name = words[0]
            library = libraries.get(name)
            if command in ("zolve_library", "add_library"):
                if library is None:
                    library = libraries[name] = Library(name, folder)
                if command == "zolve_library":
                    library.include_dirs.append(os.path.join(folder, "include"))
            if library is None:
                continue
            for word in words[1:]:
                if word in KEYWORDS:
                    continue
                word = (word.replace("${CMAKE_CURRENT_SOURCE_DIR}", folder)
                        .replace("${CMAKE_CURRENT_LIST_DIR}", folder))
                if command == "target_include_directories":
                    library.include_dirs.append(word)
                elif word.startswith("zolve_"):
                    library.deps.add(word)
                elif word.endswith((".cpp", ".hpp")) and "$" not in word:
                    library.sources.append(os.path.normpath(os.path.join(folder, word)))
    for library in libraries.values():
        library.include_dirs = [os.path.normpath(d) for d in library.include_dirs
                                if os.path.isdir(d)]
        library.deps &= set(libraries)
    return libraries


def closure(libraries, name):
    seen = set()
    stack = [name]
    while stack:
        current = stack.pop()
        if current not in seen:
            seen.add(current)
            stack.extend(libraries[current].deps)
    return seen


def includes_of(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return INCLUDE.findall(f.read())


def source_files(library):
    """The library's sources and the private headers they include by a
    relative name."""
    files = []
    pending = [p for p in library.sources if os.path.isfile(p)]
    while pending:
        path = pending.pop()
        if path in files:
            continue
        files.append(path)
        for name in includes_of(path):
            local = os.path.normpath(os.path.join(os.path.dirname(path), name))
            if not name.startswith("zolve/") and os.path.isfile(local):
                pending.append(local)
    return files


def header_files(folder):
    for base, _, names in os.walk(folder):
        yield from (os.path.join(base, n) for n in sorted(names) if n.endswith(".hpp"))


def check(root):
    libraries = read_libraries(root)
    owners = {}  # include folder -> the libraries that publish it
    for library in libraries.values():
        for folder in library.include_dirs:
            owners.setdefault(folder, set()).add(library.name)

    def folder_of(header):
        for folder in owners:
            if os.path.isfile(os.path.join(folder, header)):
                return folder
        return None

    findings = []
    folder_edges = {}

    def check_file(path, reach, name, own_folders):
        for header in includes_of(path):
            folder = folder_of(header) if header.startswith("zolve/") else None
            if folder is None:
                continue
            for own in own_folders:
                if own != folder:
                    folder_edges.setdefault(own, set()).add(folder)
            if not owners[folder] & reach:
                findings.append(
                    f"{os.path.relpath(path, root)}: includes {header} of "
                    f"{', '.join(sorted(owners[folder]))}, which {name} does not link")

    # Sources and private headers: what their own library links.
    for library in sorted(libraries.values(), key=lambda l: l.name):
        reach = closure(libraries, library.name)
        for path in source_files(library):
            check_file(path, reach, library.name, library.include_dirs)
    # A public header: what the libraries of its folder's CMake file link, as
    # the libraries of one CMake file may share one include folder.
    for folder, names in sorted(owners.items()):
        cmake_folders = {libraries[n].folder for n in names}
        module = sorted(l.name for l in libraries.values() if l.folder in cmake_folders)
        reach = set().union(*(closure(libraries, n) for n in module))
        for path in header_files(folder):
            check_file(path, reach, " and ".join(module), [folder])
    for circle in circles(folder_edges):
        findings.append("include folders in a circle: " +
                        ", ".join(os.path.relpath(f, root) for f in circle))
    return sorted(set(findings))


def circles(edges):
    """Each group of more than one folder in which every folder reaches every
    other (Tarjan's strongly connected components)."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(edges.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return groups


def self_test():
    """A tree where the shell's table sits below a module that the shell
    links: both findings must show, and a clean tree gives none."""
    def findings_of(files):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                    f.write(text)
            return check(root)

    clean = {
        "app/table/CMakeLists.txt": "zolve_library(zolve_table SOURCES src/t.cpp)",
        "app/table/include/zolve/table/t.hpp": "",
        "app/table/src/t.cpp": '#include "zolve/table/t.hpp"\n',
        "app/shell/CMakeLists.txt": "zolve_library(zolve_shell SOURCES src/s.cpp DEPS zolve_table)",
        "app/shell/include/zolve/shell/s.hpp": '#include "zolve/table/t.hpp"\n',
        "app/shell/src/s.cpp": '#include "local.hpp"\n',
        "app/shell/src/local.hpp": "",
        "app/mod/CMakeLists.txt": "zolve_library(zolve_mod SOURCES src/m.cpp DEPS zolve_table)",
        "app/mod/include/zolve/mod/m.hpp": "",
        "app/mod/src/m.cpp": '#include "zolve/table/t.hpp"\n',
    }
    assert findings_of(clean) == [], findings_of(clean)
    # The shell's private header reaches the module, which it does not link;
    # the module's header reaches the shell, which links the module.
    tangled = dict(clean)
    tangled["app/shell/src/local.hpp"] = '#include "zolve/mod/m.hpp"\n'
    tangled["app/mod/include/zolve/mod/m.hpp"] = '#include "zolve/shell/s.hpp"\n'
    found = findings_of(tangled)
    assert any("local.hpp: includes zolve/mod/m.hpp" in f for f in found), found
    assert any("m.hpp: includes zolve/shell/s.hpp" in f for f in found), found
    assert any(f.startswith("include folders in a circle") for f in found), found


def main(argv):
    args = argv[1:]
    if args and args[0] == "--self-test":
        self_test()
        args = args[1:]
    root = os.path.abspath(args[0] if args else ".")
    findings = check(root)
    for finding in findings:
        print(finding)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
