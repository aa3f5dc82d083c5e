#!/usr/bin/env python3
"""The memory of a process tree counted as if it ran alone on the machine.

Every page frame the processes have in memory (from /proc/PID/pagemap, which
shows frame numbers to root only) is counted once, however many of the
processes map it; frames other programs share with them count in full. This
is what the tree would cost a machine where nothing else maps WebKit, GTK or
the C library: the proportional set size divides shared pages among
strangers and moves with whatever else runs.

    tree_memory.py LABEL PID [PID...]

Prints the tree's total, its split by kind of mapping (library: the program or a
shared object; file: any other file, models and fonts; anonymous: heap,
stacks, shared memory), the frames each process has (alone, so shared
frames appear in more than one line) and the largest mappings by name, each
frame counted at the first process and mapping that has it.
"""
import os
import struct
import sys

PAGE = os.sysconf("SC_PAGE_SIZE")
PRESENT = 1 << 63
PFN_MASK = (1 << 55) - 1
# Entries read at a time: 2 MiB of pagemap, 1 GiB of address space.
CHUNK = 1 << 18
SPECIAL = ("[vvar]", "[vdso]", "[vsyscall]")


def kind_of(name, code):
    if not name or name.startswith(("[", "/memfd:", "/dev/shm/", "/SYSV")):
        return "anonymous"
    return "library" if name in code or ".so" in os.path.basename(name) else "file"


def short_name(name):
    if not name:
        return "[anonymous]"
    if name.startswith("/memfd:"):
        return "[memfd]"
    if name.startswith("[anon:") or name.startswith("[stack"):
        return name.split(":")[0].rstrip("]") + "]"
    return os.path.basename(name) if "/" in name else name


def mappings(pid):
    """(start, end, name, rss_kib) for each mapping with pages in memory, and
    the files the process runs code of (its program and shared objects)."""
    out = []
    code = set()
    current = None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            head = line.split(None, 5)
            if "-" in head[0] and len(head) >= 5 and ":" not in head[0]:
                start, end = (int(x, 16) for x in head[0].split("-"))
                current = [start, end, head[5].strip() if len(head) > 5 else "", 0]
                out.append(current)
                if "x" in head[1] and current[2].startswith("/"):
                    code.add(current[2])
            elif head[0] == "Rss:" and current is not None:
                current[3] = int(head[1])
    return [m for m in out if m[3] > 0 and m[2] not in SPECIAL], code


def frames(pid, start, end):
    """The frame numbers of the range's pages that are in memory."""
    first, last = start // PAGE, end // PAGE
    found = []
    with open(f"/proc/{pid}/pagemap", "rb", buffering=0) as pagemap:
        page = first
        while page < last:
            count = min(CHUNK, last - page)
            pagemap.seek(page * 8)
            data = pagemap.read(count * 8)
            page += count
            if not data or data.count(0) == len(data):
                continue
            for entry in struct.unpack(f"<{len(data) // 8}Q", data):
                if entry & PRESENT:
                    found.append(entry & PFN_MASK)
    return found


def mib(pages):
    return pages * PAGE / (1 << 20)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    label, pids = sys.argv[1], sys.argv[2:]
    seen = set()
    by_kind = {"library": 0, "anonymous": 0, "file": 0}
    by_name = {}
    per_process = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                comm = f.read().strip()
            maps, code = mappings(pid)
        except OSError:
            continue
        own = set()
        own_kind = {"library": 0, "anonymous": 0, "file": 0}
        for start, end, name, _ in maps:
            kind = kind_of(name, code)
            key = (kind, short_name(name))
            try:
                found = frames(pid, start, end)
            except OSError:
                continue
            for pfn in found:
                if pfn == 0:
                    sys.exit("frame numbers read as 0: run as root")
                if pfn not in own:
                    own.add(pfn)
                    own_kind[kind] += 1
                if pfn not in seen:
                    seen.add(pfn)
                    by_kind[kind] += 1
                    by_name[key] = by_name.get(key, 0) + 1
        per_process.append((comm, pid, len(own), own_kind))

    def split(kinds):
        return ", ".join(f"{k} {mib(v):.1f}" for k, v in kinds.items())

    print(f"{label}: {mib(len(seen)):.1f} MiB as if alone ({split(by_kind)})")
    for comm, pid, count, kinds in per_process:
        print(f"  {comm:<18} {pid:>7} alone {mib(count):6.1f} MiB ({split(kinds)})")
    largest = sorted(by_name.items(), key=lambda item: -item[1])[:int(os.environ.get("TREE_MEMORY_TOP", "14"))]
    print("  largest: " + "; ".join(f"{name} {mib(count):.1f}" for (_, name), count in largest))


if __name__ == "__main__":
    main()
