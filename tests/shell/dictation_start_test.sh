#!/usr/bin/env bash
# A dictation reached from a second start on the test desktop: the instance
# runs signed in at the fake service (its refresh token in the session's
# Secret Service) and past the first run; `--toggle-transcription` starts a
# recording on the private PulseAudio pipe microphone, `--cancel` ends it,
# `--undo-command` reaches command mode, and `--quit` ends the instance
# cleanly.
set -euo pipefail
parlavo="$1"
service="$2"
if [ "${PARLAVO_TEST_KEYRING:-}" != 1 ] || [ "${PARLAVO_TEST_PULSE:-}" != 1 ]; then
  [ "${CI:-}" = true ] && { echo "FAIL: the test keyring or PulseAudio is missing under CI"; exit 1; }
  echo "no test keyring or PulseAudio (scripts/test-env)"
  exit 77
fi
work="$(mktemp -d)"
first=""
service_pid=""
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null || true
  secret-tool clear service Parlavo user refresh-token 2>/dev/null || true
  if [ -n "$service_pid" ]; then
    exec 3>&- || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/first.log" ] && tail -n 80 "$work/first.log" >&2
  exit 1
}
# Waits for a line of the log (the event itself), at most $3 tenths of a second.
wait_for_line() {
  for _ in $(seq "${3:-600}"); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

mkfifo "$work/service-in"
"$service" --port 0 --data "$work/service" <"$work/service-in" >"$work/service-out" &
service_pid=$!
exec 3>"$work/service-in"
wait_for_line "$work/service-out" base 200 || fail "the fake service printed no address"
base="$(jq -r .base <"$work/service-out")"

export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/run" HOME="$work/home" PARLAVO_TEST_SERVICE_BASE="$base"
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"
data="$XDG_DATA_HOME/com.parlavo.app"
mkdir -p "$data"
# Signed in as the account code keeps a session: the refresh token the fake
# service was seeded with, in the Secret Service.
printf '%s' seed-refresh-token | secret-tool store --label="Parlavo" service Parlavo user refresh-token ||
  fail "the refresh token could not be stored"
printf '{"settings":{"onboarding_completed":true,"recognition_mode":"hosted"}}\n' >"$data/settings_store.json"

PARLAVO_LOG=debug "$parlavo" >"$work/first.log" 2>&1 &
first=$!
wait_for_line "$work/first.log" "start-up finished" || fail "the start-up did not finish"
grep -q "The dictation pipeline is ready" "$work/first.log" || fail "no dictation pipeline"

timeout 30 "$parlavo" --toggle-transcription || fail "the toggle was not handed over"
wait_for_line "$work/first.log" "start path: capture armed" 300 || fail "no recording started"
! grep -q "Dictation refused" "$work/first.log" || fail "the dictation was refused"
grep -q "Recording session using input device: 2- Pipe Mic" "$work/first.log" || fail "the recording is not on the pipe microphone"

timeout 30 "$parlavo" --cancel || fail "the cancel was not handed over"
wait_for_line "$work/first.log" "Operation cancellation completed - returned to idle state" 300 ||
  fail "the dictation was not cancelled"
# The overlay showed the recording, then the cancel; the tray went back to idle.
grep -q "overlay 'recording'" "$work/first.log" || fail "the overlay never showed the recording"
wait_for_line "$work/first.log" "overlay 'cancelled'" 300 || fail "the overlay never showed the cancel"
wait_for_line "$work/first.log" "tray icon change (Idle)" 300 || fail "the tray did not go back to idle"

# The other forwarded hotkeys reach their actions: nothing was edited, so
# the undo is declined.
timeout 30 "$parlavo" --undo-command || fail "the undo was not handed over"
wait_for_line "$work/first.log" "Command mode undo declined" 300 || fail "the undo never reached command mode"

timeout 30 "$parlavo" --quit || fail "--quit to the running instance"
timeout 30 tail --pid="$first" -f /dev/null || fail "the instance did not end"
code=0
wait "$first" || code=$?
first=""
[ "$code" -eq 0 ] || fail "the instance ended with $code"
[ ! -e "$data/crash-reports/running" ] || fail "the clean exit left the running marker"
echo "dictation start: ok"
