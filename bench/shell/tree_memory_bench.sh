#!/usr/bin/env bash
# The memory of the program's process tree (the program, its web process and
# its network process) counted as if it ran alone: every page frame any of
# them has in memory counted once (bench/shell/tree_memory.py reads
# /proc/PID/pagemap, so this runs as root), split into the program's and the
# shared objects' code and data ("library"), other files ("file") and memory
# backed by no file ("anonymous"), with the largest mappings by name.
# The test desktop and user of the end-to-end scenarios (tests/e2e/harness.sh):
# signed in, the light tier downloaded and recognising on the device. Four
# rows: started hidden (`--start-hidden`, the build's stand-in tray host
# showing the icon) and with the main window shown, each idle after the
# start-up and after the first dictation (the hotkey held while the sample
# recording plays into the pipe microphone, the text waited for in
# fieldapp's entry), each after TREE_MEMORY_SETTLE seconds (10) with nothing
# happening.
#
#   . scripts/test-env/10-pulseaudio.sh; . scripts/test-env/20-desktop.sh
#   . scripts/test-env/25-atspi.sh; . scripts/test-env/30-keyring.sh
#   bash bench/shell/tree_memory_bench.sh build ["hidden shown"]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
windows="${2:-hidden shown}"
settle="${TREE_MEMORY_SETTLE:-10}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
[ "$(id -u)" = 0 ] || { echo "the page frames of /proc/PID/pagemap are shown to root only" >&2; exit 2; }
. "$root/tests/e2e/harness.sh" "$build/bin/parlavo" "$build/bin/fake-service" "$build/bin/parlavo-devtool" \
  "$build/bin/fieldapp" "$build/engine-models"
. "$here/window_start.sh"
e2e_require_desktop

tree_pids() {
  echo "$app_pid"
  pgrep -P "$app_pid" || true
}
measure() {
  sleep "$settle"
  # shellcheck disable=SC2046
  python3 "$here/tree_memory.py" "$1" $(tree_pids)
}
dictate() {
  e2e_focus_field
  e2e_push_to_talk "$E2E_SPEECH"
  e2e_wait_field "dashwood.* $" 60 || fail "the dictation never reached the field"
  e2e_wait_paste_over
}

e2e_prepare '{}' --warm
bench_tray_host
echo "$(date -u +%FT%TZ), $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
for window in $windows; do
  bench_start_window "$window"
  measure "$window, idle"
  dictate
  measure "$window, after the first dictation"
  e2e_quit
done
kill "$tray_pid" 2>/dev/null || true
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
