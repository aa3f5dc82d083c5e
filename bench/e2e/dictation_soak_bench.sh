#!/usr/bin/env bash
# Dictations back to back on the test desktop, as the end-to-end scenarios run
# them (tests/e2e/harness.sh): the hotkey held by XTest while a librivox
# recording plays into the pipe microphone, released, and the text waited for
# in fieldapp's entry; the light tier loaded and kept loaded. Every 10
# dictations it prints the program's private memory (private pages of
# smaps_rollup), the anonymous part of it (the heap and other memory not
# backed by a file: the private pages of the libraries' code come and go
# with the page cache when the machine is short of memory), its thread
# count, and the private memory of its web processes, so growth per
# dictation shows up.
#
#   . scripts/test-env/10-pulseaudio.sh; . scripts/test-env/20-desktop.sh
#   . scripts/test-env/25-atspi.sh; . scripts/test-env/30-keyring.sh
#   bash bench/e2e/dictation_soak_bench.sh build [dictations] [short|long]
#
# With SOAK_SNAPSHOTS=<folder>, each row also leaves the program's smaps and
# its threads' names there (smaps-<n>, threads-<n>), so two rows can be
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
snapshot() {
  [ -n "${SOAK_SNAPSHOTS:-}" ] || return 0
  mkdir -p "$SOAK_SNAPSHOTS"
  cat "/proc/$app_pid/smaps" >"$SOAK_SNAPSHOTS/smaps-$1" 2>/dev/null || true
  cat /proc/"$app_pid"/task/*/comm >"$SOAK_SNAPSHOTS/threads-$1" 2>/dev/null || true
}
row() {
  snapshot "$1"
  printf "%5d %10d %9d %8d %10d   load %s\n" "$1" "$(($(private_kb "$app_pid") / 1024))" \
    "$(($(anon_kb "$app_pid") / 1024))" "$(threads)" \
    "$(($(web_kb) / 1024))" "$(cut -d' ' -f1 /proc/loadavg)"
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
e2e_start_app
echo "$(date -u +%FT%TZ) $count dictations of $(basename "$speech"), $(nproc) processors"
echo "    n  private/MiB  anon/MiB  threads  web/MiB"
row 0
for n in $(seq "$count"); do
  dictate
  [ $((n % every)) -eq 0 ] && row "$n"
done
e2e_quit
