#!/usr/bin/env bash
# A run killed while it counts leaves a day file that still parses, and no
# count ever goes down: the file is replaced whole, never rewritten in place.
# Usage: telemetry_kill_test.sh DEVTOOL
set -euo pipefail
devtool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
previous=0
for round in $(seq 20); do
  coproc counting { exec "$devtool" telemetry-record --data-dir "$work" 1000 2>/dev/null; }
  pid=$counting_PID
  read -r line <&"${counting[0]}"
  [[ $line == ready ]] || fail "round $round: $line"
  # Kill at a different point of the 1,000 writes each round.
  sleep "0.0$((RANDOM % 40))"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for file in "$work"/telemetry/*.json; do
    jq -e '.dictations >= 0 and (keys | length) == 10' "$file" >/dev/null || fail "round $round: $file does not parse: $(cat "$file")"
  done
  latest=$(ls "$work"/telemetry/*.json | sort | tail -n 1)
  count=$(jq .dictations "$latest")
  (( count >= previous )) || fail "round $round: count went down from $previous to $count"
  previous=$count
done
echo "20 kills, last count $previous"
