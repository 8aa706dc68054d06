#!/usr/bin/env python3
"""Where the memory of a process tree lives, from /proc/PID/smaps.

  process_mappings.py PID > FILE
      one line per process and mapping group: PROCESS GROUP RSS_KIB PSS_KIB
      (a library or file by its base name; anonymous memory, the heap, thread
      stacks, shared memory and the WebKit web process's JIT by kind)
  process_mappings.py --compare FILE FLOOR_FILE [TOP]
      per process, the groups that differ most in PSS, FILE beside FLOOR_FILE
      (the floor's program name is taken as the program's)
"""
import collections
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import process_memory  # noqa: E402

HEADER = re.compile(r"^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \d+\s*(.*)$")


def group_of(perms, path, after_guard, size_kib):
    if not path:
        if "x" in perms:
            return "anon: executable (JIT)"
        # A thread's stack sits just above its guard page.
        if after_guard and size_kib >= 1024:
            return "anon: thread stacks"
        return "anon"
    if path.startswith("["):
        return path
    if path.startswith(("/memfd:", "/dev/shm/", "/SYSV")) or path.endswith("(deleted)"):
        return "shared memory"
    if "/fonts/" in path:
        return "font files"
    return os.path.basename(path)


def groups(pid):
    sizes = collections.defaultdict(lambda: [0, 0])
    current = None
    after_guard = False
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            header = HEADER.match(line)
            if header:
                perms, path = header[1], header[2].strip()
                start, end = (int(part, 16) for part in line.split()[0].split("-"))
                current = sizes[group_of(perms, path, after_guard, (end - start) // 1024)]
                after_guard = perms == "---p" and not path
                continue
            field = line.split()
            if field[0] == "Rss:":
                current[0] += int(field[1])
            elif field[0] == "Pss:":
                current[1] += int(field[1])
    return sizes


def dump(root):
    for pid in process_memory.tree(root):
        try:
            with open(f"/proc/{pid}/comm") as comm:
                name = comm.read().strip()
            sizes = groups(pid)
        except OSError:
            continue  # gone, or a kernel thread
        for group, (rss, pss) in sorted(sizes.items()):
            print(f"{name}\t{group}\t{rss}\t{pss}")


def load(path):
    table = collections.defaultdict(dict)
    with open(path) as lines:
        for line in lines:
            name, group, rss, pss = line.rstrip("\n").split("\t")
            table[name][group] = (int(rss), int(pss))
    return table


def compare(path, floor_path, top):
    program, floor = load(path), load(floor_path)
    # The UI processes have different names; the WebKit ones the same.
    program_ui = [name for name in program if name not in floor]
    floor_ui = [name for name in floor if name not in program]
    pairs = [(name, name) for name in program if name in floor]
    if len(program_ui) == 1 and len(floor_ui) == 1:
        pairs.insert(0, (program_ui[0], floor_ui[0]))
    for mine, theirs in pairs:
        a, b = program[mine], floor[theirs]
        rows = [(a.get(g, (0, 0)), b.get(g, (0, 0)), g) for g in set(a) | set(b)]
        rows.sort(key=lambda row: -abs(row[0][1] - row[1][1]))
        total = sum(pss for _, pss in a.values()) - sum(pss for _, pss in b.values())
        print(f"  {mine} beside {theirs}: PSS {total / 1024:+.1f} MiB; most of it in")
        for (rss, pss), (floor_rss, floor_pss), group in rows[:top]:
            print(f"    {group:34.34s} PSS {(pss - floor_pss) / 1024:+6.1f} MiB"
                  f"  ({pss / 1024:6.1f} beside {floor_pss / 1024:6.1f}; RSS {rss / 1024:6.1f}"
                  f" beside {floor_rss / 1024:6.1f})")


def main():
    if sys.argv[1] == "--compare":
        compare(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 8)
    else:
        dump(int(sys.argv[1]))


if __name__ == "__main__":
    main()
