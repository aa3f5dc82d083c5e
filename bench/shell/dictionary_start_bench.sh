#!/usr/bin/env bash
# A normal start with a large dictionary in the settings store, against the
# same start with none, in turns within one run: N personal words and N
# words dealt out to four shared dictionaries (a fifth of them the personal
# ones again; bench/support/made_up_dictionary.py).
# The profile of bench/shell/idle_profile.sh (signed in at the fake service,
# hosted recognition, no model), the store completed by a first load before
# the start, the main window shown. Per start, from the
# launch: "start-up finished", the hotkeys registered ("shortcuts
# initialized"), the main page's first report; and the program's peak
# resident memory 10 s later.
#   . scripts/test-env/10-pulseaudio.sh; . scripts/test-env/20-desktop.sh; . scripts/test-env/30-keyring.sh
#   bash bench/shell/dictionary_start_bench.sh build/bin/parlavo build/bin/fake-service [rounds] ["0 100000"]
# With START_BENCH_LOGS=<folder> each start's debug log is kept there.
set -euo pipefail
parlavo="$1"
service="$2"
rounds="${3:-3}"
sizes="${4:-0 100000}"
[ "${PARLAVO_TEST_KEYRING:-}" = 1 ] || { echo "needs the test keyring (scripts/test-env/30-keyring.sh)" >&2; exit 2; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
wait_for_line() {
  for _ in $(seq "${3:-600}"); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.01; done
  echo "no line '$2' in $1" >&2
  tail -n 30 "$1" >&2
  return 1
}
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/idle_profile.sh"

echo "$(date -u +%FT%TZ), $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$rounds"); do
  for size in $sizes; do
    work="$(mktemp -d)"
    idle_profile "$work"
    python3 "$here/../support/made_up_dictionary.py" "$size" "$XDG_DATA_HOME/com.parlavo.app/settings_store.json"
    # Completed and migrated once, as a returning user's store is.
    "${PARLAVO_DEVTOOL:-$(dirname "$parlavo")/parlavo-devtool}" settings load --data-dir "$XDG_DATA_HOME/com.parlavo.app" >/dev/null 2>&1
    start=$(now_ms)
    PARLAVO_LOG=debug "$parlavo" >"$work/start.log" 2>&1 &
    pid=$!
    finished="" armed="" page=""
    for _ in $(seq 6000); do
      [ -z "$finished" ] && grep -q "start-up finished" "$work/start.log" && finished=$(($(now_ms) - start))
      [ -z "$armed" ] && grep -q "shortcuts initialized" "$work/start.log" && armed=$(($(now_ms) - start))
      [ -z "$page" ] && grep -q "the main window's page reported in" "$work/start.log" && page=$(($(now_ms) - start))
      [ -n "$finished" ] && [ -n "$armed" ] && [ -n "$page" ] && break
      sleep 0.005
    done
    sleep 10
    peak=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
    "$parlavo" --quit
    wait "$pid" || true
    echo "round $round, $size words: start-up finished ${finished:-never} ms, hotkeys ${armed:-never} ms," \
      "main page ${page:-never} ms, peak resident $((peak / 1024)) MiB"
    [ -n "${START_BENCH_LOGS:-}" ] && cp "$work/start.log" "$START_BENCH_LOGS/start-$round-$size.log"
    exec 3>&-
    wait "$service_pid" 2>/dev/null || true
    rm -rf "$work"
  done
done
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
