#!/usr/bin/env bash
# A user's idle instance: signed in at the fake service (its refresh token in
# the session's Secret Service), past the first run, started hidden
# (`--start-hidden`, the stand-in tray host keeping the window hidden),
# hosted recognition so no model is loaded. Per run, fresh
# data folders:
#   - the proportional set size of the process tree (the program, its web
#     process and its network process, each named) after 10 s idle with the
#     main page running in the hidden window, and how many other processes
#     on the machine map WebKit (they take their share of its pages);
#   - in a second start with the desktop test hooks, Home's first paint
#     once the window is shown by another start of the program: from
#     that start's launch, and from the page turning visible, to the
#     first animation frame with Home's figures (bench/shell/home_paint.js,
#     added through the desktop test hooks).
#   . scripts/test-env/10-pulseaudio.sh; . scripts/test-env/20-desktop.sh; . scripts/test-env/30-keyring.sh
#   bash bench/shell/hidden_start_bench.sh build/bin/parlavo build/bin/fake-service [runs]
set -euo pipefail
parlavo="$1"
service="$2"
runs="${3:-3}"
script="$(cd "$(dirname "$0")" && pwd)/home_paint.js"
[ "${PARLAVO_TEST_KEYRING:-}" = 1 ] || { echo "needs the test keyring (scripts/test-env/30-keyring.sh)" >&2; exit 2; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
wait_for_line() {
  for _ in $(seq "${3:-600}"); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.01; done
  echo "no line '$2' in $1" >&2
  tail -n 30 "$1" >&2
  return 1
}
. "$(cd "$(dirname "$0")" && pwd)/idle_profile.sh"
# "name=KiB" for the process and each of its descendants.
tree_pss() {
  local pid
  for pid in $1 $(pgrep -P "$1" || true) $(for c in $(pgrep -P "$1" || true); do pgrep -P "$c" || true; done); do
    local kb name
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    name=$(cat "/proc/$pid/comm" 2>/dev/null || echo gone)
    echo "$name=${kb:-0}"
  done
}
for run in $(seq "$runs"); do
  work="$(mktemp -d)"
  idle_profile "$work"
  start_tray_host "$work"

  # The memory of a normal start, without the test hooks.
  PARLAVO_LOG=debug "$parlavo" --start-hidden >"$work/idle.log" 2>&1 &
  pid=$!
  wait_for_line "$work/idle.log" "the main window's page reported in" 3000
  stayed_hidden "$work/idle.log"
  sleep 10
  pss="$(tree_pss "$pid")"
  total=$(echo "$pss" | awk -F= '{s += $2} END {print s}')
  # Pages of the shared libraries count in part to every other process that
  # maps them: other WebKit programs on the machine lower the figure.
  ours=" $pid $(pgrep -P "$pid" | tr '\n' ' ')"
  others=0
  for map in $(grep -l libwebkit2gtk /proc/[0-9]*/maps 2>/dev/null); do
    other="${map#/proc/}" && other="${other%/maps}"
    [[ "$ours" == *" $other "* ]] || others=$((others + 1))
  done
  "$parlavo" --quit
  wait "$pid" || true

  # Home's paint, read by the page script the test hooks add.
  PARLAVO_TEST_HOOKS=1 PARLAVO_TEST_PAGE_SCRIPT="$script" PARLAVO_LOG=debug \
    "$parlavo" --start-hidden >"$work/log" 2>&1 &
  pid=$!
  wait_for_line "$work/log" "the main window's page reported in" 3000
  launched=$(now_ms)
  "$parlavo"
  handed=$(( $(now_ms) - launched ))
  wait_for_line "$work/log" "page-watch main home painted" 3000
  painted=$(sed -n 's/.*page-watch main home painted \([0-9.]*\).*/\1/p' "$work/log" | head -n 1)
  visible=$(sed -n 's/.*page-watch main visible \([0-9.]*\).*/\1/p' "$work/log" | head -n 1)

  "$parlavo" --quit
  wait "$pid" || true
  kill "$tray_pid" 2>/dev/null || true
  exec 3>&-
  wait "$service_pid" || true
  secret-tool clear service "Parlavo test service" user refresh-token || true
  echo "run $run: idle PSS $((total / 1024)) MiB ($(echo "$pss" | awk -F= '{printf "%s %d MiB; ", $1, $2 / 1024}')$others other WebKit processes)" \
    "Home painted $(awk -v p="$painted" -v l="$launched" 'BEGIN {printf "%.0f", p - l}') ms after the second start" \
    "(which ended after ${handed} ms)," \
    "$(awk -v p="$painted" -v v="${visible:-$painted}" 'BEGIN {printf "%.0f", p - v}') ms after the page turned visible"
  rm -rf "$work"
done
