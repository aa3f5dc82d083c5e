#!/usr/bin/env bash
# What an idle program keeps once its model went: the test desktop and user
# of the end-to-end scenarios (tests/e2e/harness.sh; signed in, the light
# tier recognising on the device), the model unloaded 15 s after its last
# use (`model_unload_timeout` sec15, or AFTER_UNLOAD_TIMEOUT: from min5 on
# the idle watch keeps asking for the input idle time after the unload, to
# load the model again at the user's return). Per window (started hidden with the
# build's stand-in tray host, or shown): after the start-up, and again after
# one dictation (the hotkey held while the sample recording plays into the
# pipe microphone), the model's idle unload and the end of the microphone
# stream's warm period (5 min), each after
# AFTER_UNLOAD_SETTLE seconds (10) with nothing happening: the memory of the
# process tree counted as if alone (bench/shell/tree_memory.py, so this runs
# as root) and its wake-ups per second over AFTER_UNLOAD_WINDOW seconds (30).
#
#   . scripts/test-env/10-pulseaudio.sh; . scripts/test-env/20-desktop.sh
#   . scripts/test-env/25-atspi.sh; . scripts/test-env/30-keyring.sh
#   bash bench/shell/after_unload_bench.sh build ["hidden shown"]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
windows="${2:-hidden shown}"
settle="${AFTER_UNLOAD_SETTLE:-10}"
window="${AFTER_UNLOAD_WINDOW:-30}"
unload="${AFTER_UNLOAD_TIMEOUT:-sec15}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
[ "$(id -u)" = 0 ] || { echo "the page frames of /proc/PID/pagemap are shown to root only" >&2; exit 2; }
. "$root/tests/e2e/harness.sh" "$build/bin/parlavo" "$build/bin/fake-service" "$build/bin/parlavo-devtool" \
  "$build/bin/fieldapp" "$build/engine-models"
. "$here/window_start.sh"
. "$here/thread_switches.sh"
e2e_require_desktop

measure() {
  sleep "$settle"
  # shellcheck disable=SC2046
  python3 "$here/tree_memory.py" "$1" $(tree_pids "$app_pid") >"$work/memory"
  grep -v "largest:" "$work/memory"
  switches "$app_pid" | sort >"$work/before"
  sleep "$window"
  switches "$app_pid" | sort >"$work/after"
  echo "wake-ups over ${window} s, load $(cut -d' ' -f1-3 /proc/loadavg):"
  wakeups_report "$work/before" "$work/after" "$window" | grep -E "wake-ups/s|threads started"
}

e2e_prepare "{\"model_unload_timeout\":\"$unload\"}" --warm
bench_tray_host
echo "$(date -u +%FT%TZ), $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
for shown in $windows; do
  bench_start_window "$shown"
  measure "$shown, idle after the start-up"
  e2e_focus_field
  e2e_push_to_talk "$E2E_SPEECH"
  e2e_wait_field "dashwood.* $" 60 || fail "the dictation never reached the field"
  e2e_wait_paste_over
  desktop_wait_line "$app_log" "Model unloaded due to inactivity" 400 || fail "the model was not unloaded"
  # The microphone stream stays open for its warm period after a dictation.
  desktop_wait_line "$app_log" "Closing the warm microphone stream" 330 || fail "the warm stream was not closed"
  grep -o "heap trimmed after the model's unload.*" "$app_log" | tail -n 1 || true
  measure "$shown, after a dictation and the model's unload"
  e2e_quit
done
kill "$tray_pid" 2>/dev/null || true
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
