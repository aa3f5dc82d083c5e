#!/usr/bin/env bash
# One whole dictation of the sample recording through `parlavo-devtool
# dictate-sim` (the recording manager on an in-memory microphone playing the
# sample in real time, the after-stop pipeline, the hand-off into a recording
# sink): on the device, then over the fake service by upload and by live
# stream, and with a failing service whose dictation the device recognises.
set -euo pipefail
devtool="$1"
service="$2"
sample="$3"
work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && { exec 3>&- || true; wait "$pid" 2>/dev/null || true; }; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Recognisable words of the sample, whichever way it was recognised.
recognised() { [[ "${1,,}" == *"dashwood"* && "${1,,}" == *"leisure"* ]]; }
# The dictation's history row: its text, its recording kept, and its id.
row() { sqlite3 -separator '|' "$1" "select transcription_text, file_name, dictation_id from transcription_history"; }
check_row() {
  local db="$1" text="$2" stored file id
  [ "$(sqlite3 "$db" "select count(*) from transcription_history")" = 1 ] || fail "not one history row in $db"
  IFS='|' read -r stored file id <<<"$(row "$db")"
  # The pasted text carries the trailing space; the row holds it trimmed.
  [ "$stored " = "$text" ] || fail "history holds '$stored', the paste was '$text'"
  [ -s "$(dirname "$db")/recordings/$file" ] || fail "the recording $file was not kept"
  echo "$id"
}
sim() { "$devtool" dictate-sim --wav "$sample" --model tier-light "$@" 2>>"$work/sim.err"; }

mkdir -p "$work/local"
text="$(sim --mode local --history "$work/local/history.db")" || fail "$(cat "$work/sim.err")"
recognised "$text" || fail "on the device: '$text'"
id="$(check_row "$work/local/history.db" "$text")"
[[ "$id" =~ ^[A-Za-z0-9_-]{43}$ ]] || fail "an on-device dictation has an id of its own, not '$id'"
echo "local: $text"

# The fake loads its model and recognises once before it prints its address:
# the first upload then costs what a running service's does, and a loaded
# machine does not push that first cost past the program's time limit for
# the answer (the program would recognise on the device instead, rightly, and
# the upload's case would not be what it checks).
mkfifo "$work/in" "$work/out"
"$service" --port 0 --data "$work/data" --warm <"$work/in" >"$work/out" &
pid=$!
exec 3>"$work/in" 4<"$work/out"
read -r announced <&4 || fail "the fake service ended before it printed its address"
base="$(jq -r .base <<<"$announced")"
hosted=(--mode hosted --service-base "$base" --refresh-token seed-refresh-token)
# Refresh tokens rotate: each dictation starts from a fresh fake.
fresh() { curl -sf -X POST "$base/_fake-service/reset" >/dev/null; }
script() { curl -sf -X POST "$base/_fake-service/script" -d "$1" >/dev/null; }
requests() { curl -sf "$base/_fake-service/journal" | jq -r '.[] | .method + " " + .path' | sort | uniq -c | awk '{print $2 " " $3 " " $1}'; }

fresh
mkdir -p "$work/upload"
text="$(sim "${hosted[@]}" --history "$work/upload/history.db")" || fail "$(cat "$work/sim.err")"
recognised "$text" || fail "by upload: '$text'"
id="$(check_row "$work/upload/history.db" "$text")"
grep -qx "POST /v1/transcribe 1" <<<"$(requests)" || fail "not one upload: $(requests)"
# A local id here means the program did not take the service's answer: its
# log says why (an answer past the time limit is recognised on the device).
[[ "$id" =~ ^d-[0-9]+$ ]] ||
  fail "a dictation the service recognised keeps the service's id, not '$id' ($(grep -m1 'Hosted recognition failed' "$work/sim.err" || echo 'no fallback logged'))"
echo "upload: $text ($id)"

fresh
mkdir -p "$work/stream"
text="$(sim "${hosted[@]}" --streaming --history "$work/stream/history.db")" || fail "$(cat "$work/sim.err")"
recognised "$text" || fail "by stream: '$text'"
id="$(check_row "$work/stream/history.db" "$text")"
grep -qx "GET /v1/transcribe-stream 1" <<<"$(requests)" || fail "no stream: $(requests)"
[[ "$id" =~ ^d-[0-9]+$ ]] || fail "the streamed dictation keeps the service's id, not '$id'"
echo "stream: $text"

fresh
script '{"method":"POST","path":"/v1/transcribe","mode":"sticky","action":{"status":503}}'
mkdir -p "$work/failing"
text="$(sim "${hosted[@]}" --history "$work/failing/history.db")" || fail "$(cat "$work/sim.err")"
recognised "$text" || fail "after the service failed: '$text'"
id="$(check_row "$work/failing/history.db" "$text")"
[[ "$id" =~ ^[A-Za-z0-9_-]{43}$ ]] || fail "the device's dictation has an id of its own, not '$id'"
grep -qx "POST /v1/transcribe 1" <<<"$(requests)" || fail "the upload was not tried once: $(requests)"
echo "service failing, device recognised: $text"
echo ok
