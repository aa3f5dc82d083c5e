# shellcheck shell=bash
# Context switches of every thread of a process tree, for the wake-up
# benchmarks: a thread that sleeps until an event switches once per wake-up.
#   switches PID   prints "tid process name switches" for the process and
#                  the processes it started (the web and network processes)
#   switches_over PID SECONDS BEFORE AFTER   writes the snapshot of now to
#                  BEFORE, then looks every 0.2 s for SECONDS and writes to
#                  AFTER every thread seen meanwhile with its last count and
#                  "live" or "ended": the threads that start and end within
#                  the window (a collector's marker threads, an allocator's
#                  scavenger) count too, which two snapshots miss
#   wakeups_report BEFORE AFTER SECONDS   wake-ups per second by thread, by
#                  process and in all, between two snapshots (a thread not in
#                  BEFORE counts from 0)
tree_pids() {
  echo "$1"
  pgrep -P "$1" || true
}
switches() {
  local task proc
  for proc in $(tree_pids "$1"); do
    local pname
    pname="$(tr ' ' '_' 2>/dev/null <"/proc/$proc/comm" || echo gone)"
    for task in /proc/"$proc"/task/*; do
      awk -v tid="${task##*/}" -v proc="$pname" -v name="$(tr ' ' '_' 2>/dev/null <"$task/comm" || echo gone)" \
        '/^(non)?voluntary_ctxt_switches:/ {s += $2} END {print tid, proc, name, s}' "$task/status" 2>/dev/null || true
    done
  done
}
switches_over() {
  python3 - "$@" <<'PY'
import os, sys, time
root, seconds, before_path, after_path = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3], sys.argv[4]
def read(path):
    try:
        with open(path) as f: return f.read()
    except OSError: return None
def snapshot():
    pids = [root]
    for task in os.listdir(f"/proc/{root}/task") if os.path.isdir(f"/proc/{root}/task") else []:
        pids += [int(c) for c in (read(f"/proc/{root}/task/{task}/children") or "").split()]
    seen = {}
    for pid in pids:
        pname = (read(f"/proc/{pid}/comm") or "gone").strip().replace(" ", "_")
        try: tasks = os.listdir(f"/proc/{pid}/task")
        except OSError: continue
        for tid in tasks:
            status, comm = read(f"/proc/{pid}/task/{tid}/status"), read(f"/proc/{pid}/task/{tid}/comm")
            if status is None or comm is None: continue
            count = sum(int(line.split()[1]) for line in status.splitlines()
                        if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")))
            seen[tid] = (pname, comm.strip().replace(" ", "_"), count)
    return seen
first = snapshot()
with open(before_path, "w") as out:
    for tid, (pname, name, count) in sorted(first.items()): print(tid, pname, name, count, file=out)
last, latest = dict(first), first
end = time.monotonic() + seconds
while time.monotonic() < end:
    time.sleep(max(0.0, min(0.2, end - time.monotonic())))
    latest = snapshot()
    last.update(latest)
with open(after_path, "w") as out:
    for tid, (pname, name, count) in sorted(last.items()):
        print(tid, pname, name, count, "live" if tid in latest else "ended", file=out)
PY
}
wakeups_report() {
  awk -v w="$3" 'FNR == NR {base[$1] = $4; next}
      {seen[$1] = 1; d = $4 - ($1 in base ? base[$1] : 0); if (!($1 in base)) started++; if ($5 == "ended") ended++
        if (d > 0) printf "  %-16s %-24s %6.2f/s\n", $2, $3 " (" $1 ")", d / w
        t += d; n++; per[$2] += d}
      END {for (tid in base) if (!(tid in seen)) ended++
        for (p in per) printf "%s: %.2f wake-ups/s\n", p, per[p] / w
        printf "in all: %.2f wake-ups/s over %d threads\n", t / w, n
        printf "threads started in the window: %d, ended: %d\n", started, ended}' "$1" "$2"
}
