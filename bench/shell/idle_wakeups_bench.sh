#!/usr/bin/env bash
# How often the threads of an idle instance wake on their own: signed in at
# the fake service, past the first run, hosted recognition so no model is
# loaded; started hidden (`--start-hidden`, with the stand-in tray host of
# the build's bin folder owning the display's tray, so the window really
# stays hidden), or with IDLE_WINDOW=shown with its main window on screen.
# After the start has settled, the context switches of every thread of the
# program and of its web and network processes are counted over a window: a
# thread that sleeps until an event switches once per wake-up. Prints
# wake-ups per second in all and for each process, the threads that woke at
# all, by process and name, and the threads started and ended within the
# window (work that came on its own).
# With IDLE_AFTER=dictation the pipe microphone delivers silence in real time
# (10 ms writes, like a live device) and one dictation runs before the
# settling (`--toggle-transcription` twice, 1 s apart), so the window falls
# in the time the microphone stream stays open after a dictation.
#   . scripts/test-env/10-pulseaudio.sh; . scripts/test-env/20-desktop.sh; . scripts/test-env/30-keyring.sh
#   [IDLE_WINDOW=shown] [IDLE_AFTER=dictation] bash bench/shell/idle_wakeups_bench.sh build/bin/parlavo build/bin/fake-service [settle s] [window s]
set -euo pipefail
parlavo="$1"
service="$2"
settle="${3:-15}"
window="${4:-30}"
shown="${IDLE_WINDOW:-hidden}"
after="${IDLE_AFTER:-start}"
[ "${PARLAVO_TEST_KEYRING:-}" = 1 ] || { echo "needs the test keyring (scripts/test-env/30-keyring.sh)" >&2; exit 2; }
wait_for_line() {
  for _ in $(seq "${3:-600}"); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.01; done
  echo "no line '$2' in $1" >&2
  tail -n 30 "$1" >&2
  return 1
}
. "$(cd "$(dirname "$0")" && pwd)/idle_profile.sh"
# The program and the processes it started (the web and network processes).
tree_pids() {
  echo "$1"
  pgrep -P "$1" || true
}
# "tid process name switches" for every thread of the process tree.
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

work="$(mktemp -d)"
idle_profile "$work"
start_tray_host "$work"

if [ "$shown" = shown ]; then
  PARLAVO_LOG=debug "$parlavo" >"$work/idle.log" 2>&1 &
else
  PARLAVO_LOG=debug "$parlavo" --start-hidden >"$work/idle.log" 2>&1 &
fi
pid=$!
wait_for_line "$work/idle.log" "the main window's page reported in" 3000
wait_for_line "$work/idle.log" "shortcuts initialized" 3000
[ "$shown" = shown ] || stayed_hidden "$work/idle.log"
if [ "$after" = dictation ]; then
  [ -p "${PARLAVO_TEST_MIC_FIFO:-}" ] || { echo "needs the pipe microphone (scripts/test-env/10-pulseaudio.sh)" >&2; exit 2; }
  python3 -c '
import sys, time
chunk = bytes(1920)  # 10 ms of 48 kHz stereo s16
with open(sys.argv[1], "wb", buffering=0) as fifo:
    due = time.monotonic()
    while True:
        fifo.write(chunk)
        due += 0.01
        time.sleep(max(0.0, due - time.monotonic()))
' "$PARLAVO_TEST_MIC_FIFO" 3>&- &
  feeder_pid=$!
  "$parlavo" --toggle-transcription
  wait_for_line "$work/idle.log" "Recording started for binding" 1000
  sleep 1
  "$parlavo" --toggle-transcription
  wait_for_line "$work/idle.log" "Microphone stream stays warm for" 1000
fi
sleep "$settle"
switches "$pid" | sort >"$work/before"
sleep "$window"
switches "$pid" | sort >"$work/after"
"$parlavo" --quit
wait "$pid" || true
kill "$tray_pid" 2>/dev/null || true
[ -z "${feeder_pid:-}" ] || kill "$feeder_pid" 2>/dev/null || true
exec 3>&-
wait "$service_pid" 2>/dev/null || true

echo "idle wake-ups over ${window} s (after ${settle} s settling, from the ${after}), window ${shown}, load $(cut -d' ' -f1-3 /proc/loadavg):"
join <(awk '{print $1, $2, $3, $4}' "$work/before") <(awk '{print $1, $4}' "$work/after") |
  awk -v w="$window" '{d = $5 - $4; if (d > 0) {printf "  %-16s %-24s %6.2f/s\n", $2, $3 " (" $1 ")", d / w}
      t += d; n++; per[$2] += d}
    END {for (p in per) printf "%s: %.2f wake-ups/s\n", p, per[p] / w
      printf "in all: %.2f wake-ups/s over %d threads\n", t / w, n}'
echo "threads started in the window: $(join -v2 "$work/before" "$work/after" | wc -l)," \
  "ended: $(join -v1 "$work/before" "$work/after" | wc -l)"
[ -n "${IDLE_KEEP:-}" ] && cp "$work/idle.log" "$IDLE_KEEP"
rm -rf "$work"
