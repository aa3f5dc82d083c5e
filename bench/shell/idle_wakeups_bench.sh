#!/usr/bin/env bash
# How often the threads of an idle instance wake on their own: signed in at
# the fake service, past the first run, hosted recognition so no model is
# loaded; started hidden (`--start-hidden`, with the stand-in tray host of
# the build's bin folder owning the display's tray, so the window really
# stays hidden), or with IDLE_WINDOW=shown with its main window on screen.
# After the start has settled, the context switches of every thread of the
# program and of its web and network processes are counted over a window: a
# thread that sleeps until an event switches once per wake-up; a thread
# that starts or ends within the window counts with what it did in it (the
# tree is looked at every 0.2 s). Prints wake-ups per second in all and for
# each process, the threads that woke at all, by process and name, and the
# threads started and ended within the window (work that came on its own).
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
. "$(cd "$(dirname "$0")" && pwd)/thread_switches.sh"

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
switches_over "$pid" "$window" "$work/before" "$work/after"
"$parlavo" --quit
wait "$pid" || true
kill "$tray_pid" 2>/dev/null || true
[ -z "${feeder_pid:-}" ] || kill "$feeder_pid" 2>/dev/null || true
exec 3>&-
wait "$service_pid" 2>/dev/null || true

echo "idle wake-ups over ${window} s (after ${settle} s settling, from the ${after}), window ${shown}, load $(cut -d' ' -f1-3 /proc/loadavg):"
wakeups_report "$work/before" "$work/after" "$window"
[ -n "${IDLE_KEEP:-}" ] && cp "$work/idle.log" "$IDLE_KEEP"
rm -rf "$work"
