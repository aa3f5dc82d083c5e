#!/usr/bin/env bash
# Start-up figures of a normal start on the test desktop, fresh data folders
# each run: process start → "start-up finished", process start → the main
# page's first run (its sign of life, sent when the page has mounted), and
# the proportional set size of the process tree (the program and its web
# processes) after 10 s idle, no model loaded.
#   . scripts/test-env/10-pulseaudio.sh; . scripts/test-env/20-desktop.sh; . scripts/test-env/30-keyring.sh
#   bash bench/shell/startup_bench.sh build/bin/parlavo [runs]
set -euo pipefail
parlavo="$1"
runs="${2:-5}"
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# The PSS of a process and its descendants, in KiB.
tree_pss() {
  local total=0 pid
  for pid in $1 $(pgrep -P "$1" || true) $(for c in $(pgrep -P "$1" || true); do pgrep -P "$c" || true; done); do
    local kb
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}
for run in $(seq "$runs"); do
  work="$(mktemp -d)"
  export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
  export XDG_RUNTIME_DIR="$work/run" HOME="$work/home"
  mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"
  start=$(now_ms)
  PARLAVO_LOG=debug "$parlavo" >"$work/log" 2>&1 &
  pid=$!
  finished="" alive=""
  for _ in $(seq 3000); do
    [ -z "$finished" ] && grep -q "start-up finished" "$work/log" && finished=$(( $(now_ms) - start ))
    [ -z "$alive" ] && grep -q "the main window's page reported in" "$work/log" && alive=$(( $(now_ms) - start ))
    [ -n "$finished" ] && [ -n "$alive" ] && break
    sleep 0.005
  done
  sleep 10
  pss=$(tree_pss "$pid")
  "$parlavo" --quit
  wait "$pid" || true
  echo "run $run: start-up finished ${finished} ms, main page running ${alive} ms, idle PSS $((pss / 1024)) MiB"
  rm -rf "$work"
done
