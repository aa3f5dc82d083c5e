#!/usr/bin/env python3
"""Compares two /proc/PID/smaps snapshots of one process (the soak bench's
SOAK_SNAPSHOTS): private memory by kind of mapping, and the mappings whose
private memory changed most.

    python3 bench/e2e/smaps_diff.py smaps-10 smaps-20 [rows]

Kinds: the main heap ([heap]), malloc arenas of other threads (anonymous
mappings inside a 64 MiB-aligned reservation), thread stacks (anonymous
mappings with a guard page just below), other anonymous mappings, and file
mappings by file.
"""
import re
import sys
from collections import defaultdict

HEADER = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$")
ARENA_ALIGN = 64 << 20


def read(path):
    maps = []
    with open(path) as f:
        for line in f:
            m = HEADER.match(line)
            if m:
                start, end, perms, name = m.groups()
                maps.append({"start": int(start, 16), "end": int(end, 16), "perms": perms,
                             "name": name.strip(), "private": 0, "rss": 0})
            elif maps and line.startswith(("Private_Clean:", "Private_Dirty:")):
                maps[-1]["private"] += int(line.split()[1])
            elif maps and line.startswith("Rss:"):
                maps[-1]["rss"] = int(line.split()[1])
    return maps


def classify(maps):
    """Adds a kind to every mapping."""
    by_end = {m["end"]: m for m in maps}
    for m in maps:
        name = m["name"]
        if name == "[heap]":
            m["kind"] = "heap"
        elif name.startswith("["):
            m["kind"] = name
        elif name:
            m["kind"] = "file " + name.split("/")[-1]
        elif m["perms"].startswith("---"):
            m["kind"] = "reserved"
        else:
            below = by_end.get(m["start"])
            if m["start"] % ARENA_ALIGN == 0 and m["end"] - m["start"] <= ARENA_ALIGN:
                m["kind"] = "arena"
            elif below is not None and below["perms"].startswith("---") and below["end"] - below["start"] <= 64 << 10:
                m["kind"] = "stack or guarded"
            else:
                m["kind"] = "anon"
    return maps


def totals(maps):
    t = defaultdict(int)
    for m in maps:
        t[m["kind"]] += m["private"]
    return t


def main():
    before, after = classify(read(sys.argv[1])), classify(read(sys.argv[2]))
    rows = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    tb, ta = totals(before), totals(after)
    print(f"{'kind':40} {'before/KiB':>11} {'after/KiB':>11} {'change':>9}")
    kinds = sorted(set(tb) | set(ta), key=lambda k: -abs(ta[k] - tb[k]))
    for k in kinds[:rows]:
        if ta[k] != tb[k]:
            print(f"{k[:40]:40} {tb[k]:11} {ta[k]:11} {ta[k] - tb[k]:+9}")
    print(f"{'all':40} {sum(tb.values()):11} {sum(ta.values()):11} {sum(ta.values()) - sum(tb.values()):+9}")
    print(f"mappings: {len(before)} -> {len(after)}; arenas: "
          f"{sum(m['kind'] == 'arena' for m in before)} -> {sum(m['kind'] == 'arena' for m in after)}")

    key = lambda m: (m["start"], m["name"])
    old = {key(m): m for m in before}
    new = {key(m): m for m in after}
    changes = []
    for k in set(old) | set(new):
        a, b = old.get(k), new.get(k)
        d = (b["private"] if b else 0) - (a["private"] if a else 0)
        if d:
            m = b or a
            state = "new" if a is None else "gone" if b is None else ""
            changes.append((d, m, state))
    changes.sort(key=lambda c: -abs(c[0]))
    print(f"\n{'change/KiB':>10} {'size/KiB':>9}  mapping")
    for d, m, state in changes[:rows]:
        size = (m["end"] - m["start"]) >> 10
        print(f"{d:+10} {size:9}  {m['start']:012x} {m['perms']} {m['kind']} {state}")


if __name__ == "__main__":
    main()
