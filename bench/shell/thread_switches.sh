# shellcheck shell=bash
# Context switches of every thread of a process tree, for the wake-up
# benchmarks: a thread that sleeps until an event switches once per wake-up.
#   switches PID   prints "tid process name switches" for the process and
#                  the processes it started (the web and network processes)
#   wakeups_report BEFORE AFTER SECONDS   wake-ups per second by thread, by
#                  process and in all, between two `switches` snapshots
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
wakeups_report() {
  join <(awk '{print $1, $2, $3, $4}' "$1") <(awk '{print $1, $4}' "$2") |
    awk -v w="$3" '{d = $5 - $4; if (d > 0) {printf "  %-16s %-24s %6.2f/s\n", $2, $3 " (" $1 ")", d / w}
        t += d; n++; per[$2] += d}
      END {for (p in per) printf "%s: %.2f wake-ups/s\n", p, per[p] / w
        printf "in all: %.2f wake-ups/s over %d threads\n", t / w, n}'
  echo "threads started in the window: $(join -v2 "$1" "$2" | wc -l)," \
    "ended: $(join -v1 "$1" "$2" | wc -l)"
}
