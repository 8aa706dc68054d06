#!/usr/bin/env python3
"""The memory of a process and every process below it, from /proc.

  process_memory.py PID        one line per process: NAME RSS_KIB PSS_KIB
  process_memory.py --pss PID  the total PSS in KiB alone
"""
import os
import sys


def tree(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                ppid = int(stat.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(ppid, []).append(int(entry))
    todo, found = [root], []
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def memory(pid):
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            parts = line.split()
            if parts and parts[0] in ("Rss:", "Pss:"):
                fields[parts[0][:-1]] = int(parts[1])
    with open(f"/proc/{pid}/comm") as comm:
        return comm.read().strip(), fields["Rss"], fields["Pss"]


def main():
    total_only = sys.argv[1] == "--pss"
    rows = []
    for pid in tree(int(sys.argv[-1])):
        try:
            rows.append(memory(pid))
        except (OSError, KeyError):
            pass  # gone, or a kernel thread
    if total_only:
        print(sum(pss for _, _, pss in rows))
    else:
        for name, rss, pss in rows:
            print(name, rss, pss)


if __name__ == "__main__":
    main()
