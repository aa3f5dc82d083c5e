#!/usr/bin/env bash
# Dictations back to back on the test desktop, as the end-to-end scenarios run
# them (tests/e2e/harness.sh): the hotkey held by XTest while a librivox
# recording plays into the pipe microphone, released, and the text waited for
# in fieldapp's entry; the light tier loaded and kept loaded. Every 10
# dictations it prints the program's private memory (private pages of
# smaps_rollup), the anonymous part of it (the heap and other memory not
# backed by a file: the private pages of the libraries' code come and go
# with the page cache when the machine is short of memory), its thread
# count, the private memory of its web processes, and, run as root, the
# whole tree (the program, its web and network processes) counted as if
# alone (bench/shell/tree_memory.py: every page frame once), so growth per
# dictation shows up.
#
#   . scripts/test-env/10-pulseaudio.sh; . scripts/test-env/20-desktop.sh
#   . scripts/test-env/25-atspi.sh; . scripts/test-env/30-keyring.sh
#   [SOAK_WINDOW=hidden] bash bench/e2e/dictation_soak_bench.sh build [dictations] [short|long]
#
# The main window is on screen (the test desktop has no tray, and the program
# shows its window where no tray shows its icon); with SOAK_WINDOW=hidden the
# build's stand-in tray host shows the icon and the program starts hidden.
#
# With SOAK_SNAPSHOTS=<folder>, each row also leaves the program's smaps and
# its threads' names there (smaps-<n>, threads-<n>), and each web process's
# smaps (web-<pid>-smaps-<n>), so two rows can be
# compared mapping by mapping (bench/e2e/smaps_diff.py). SOAK_EVERY=<n>
# prints a row every n dictations instead of every 10.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
count="${2:-200}"
every="${SOAK_EVERY:-10}"
which="${3:-short}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
. "$root/tests/e2e/harness.sh" "$build/bin/parlavo" "$build/bin/fake-service" "$build/bin/parlavo-devtool" \
  "$build/bin/fieldapp" "$build/engine-models"
e2e_require_desktop

speech="$E2E_SHORT_SPEECH"
[ "$which" = long ] && speech="$E2E_SPEECH"
# The last word of the recording's transcript ends the text in the field.
last_word="$(e2e_reference "$speech" | awk '{print $NF}')"

anon_kb() { awk '/^Anonymous:/ {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
private_kb() { awk '/^Private_(Clean|Dirty):/ {s += $2} END {print s + 0}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
threads() { awk '/^Threads:/ {print $2}' "/proc/$app_pid/status"; }
web_kb() {
  local pid total=0
  for pid in $(pgrep -P "$app_pid" || true); do
    case "$(cat "/proc/$pid/comm" 2>/dev/null)" in WebKitWebProces*) total=$((total + $(private_kb "$pid"))) ;; esac
  done
  echo "$total"
}
tree_mib() {
  [ "$(id -u)" = 0 ] || { echo -; return; }
  # shellcheck disable=SC2046
  python3 "$root/bench/shell/tree_memory.py" tree "$app_pid" $(pgrep -P "$app_pid") |
    sed -n 's/^tree: \([0-9.]*\) MiB.*/\1/p'
}
snapshot() {
  [ -n "${SOAK_SNAPSHOTS:-}" ] || return 0
  mkdir -p "$SOAK_SNAPSHOTS"
  cat "/proc/$app_pid/smaps" >"$SOAK_SNAPSHOTS/smaps-$1" 2>/dev/null || true
  cat /proc/"$app_pid"/task/*/comm >"$SOAK_SNAPSHOTS/threads-$1" 2>/dev/null || true
  local pid
  for pid in $(pgrep -P "$app_pid" || true); do
    case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
      WebKitWebProces*) cat "/proc/$pid/smaps" >"$SOAK_SNAPSHOTS/web-$pid-smaps-$1" 2>/dev/null || true ;;
    esac
  done
}
row() {
  snapshot "$1"
  printf "%5d %10d %9d %8d %10d %9s   load %s\n" "$1" "$(($(private_kb "$app_pid") / 1024))" \
    "$(($(anon_kb "$app_pid") / 1024))" "$(threads)" \
    "$(($(web_kb) / 1024))" "$(tree_mib)" "$(cut -d' ' -f1 /proc/loadavg)"
}

dictate() {
  e2e_focus_field
  e2e_push_to_talk "$speech"
  e2e_wait_field "$last_word.* $" 60 || fail "the dictation never reached the field"
  e2e_wait_paste_over
}

# The model stays loaded between dictations, as for a user who dictates
# often.
e2e_prepare '{"model_unload_timeout":"never"}' --warm
window="${SOAK_WINDOW:-shown}"
if [ "$window" = hidden ]; then
  "$build/bin/tray-host" >"$work/tray-host.out" 3>&- &
  tray_pid=$!
  desktop_wait_line "$work/tray-host.out" ready 10 || fail "the stand-in tray host did not start"
  E2E_APP_ARGS=--start-hidden e2e_start_app
  ! grep -q "no tray host shows the tray icon" "$app_log" || fail "the window was shown: no tray host"
else
  e2e_start_app
fi
echo "$(date -u +%FT%TZ) $count dictations of $(basename "$speech"), window $window, $(nproc) processors"
echo "    n  private/MiB  anon/MiB  threads  web/MiB  tree/MiB"
row 0
for n in $(seq "$count"); do
  dictate
  [ $((n % every)) -eq 0 ] && row "$n"
done
e2e_quit
[ -z "${tray_pid:-}" ] || kill "$tray_pid" 2>/dev/null || true
