#!/usr/bin/env bash
# A whole dictation in the running instance on the test desktop: signed in
# at the fake service, on-device recognition with the light tier, fieldapp's
# entry focused; `--toggle-transcription` starts the recording, a sample of
# read speech is played into the PulseAudio pipe microphone, a second toggle
# stops it, and the recognised words arrive in the entry. Then command mode
# from two more starts (press, release) edits a selection through the fake
# service's command editing.
set -euo pipefail
parlavo="$1"
service="$2"
devtool="$3"
fieldapp="$4"
models="$5"
speech=/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav
if [ "${PARLAVO_TEST_KEYRING:-}" != 1 ] || [ "${PARLAVO_TEST_PULSE:-}" != 1 ]; then
  [ "${CI:-}" = true ] && { echo "FAIL: the test keyring or PulseAudio is missing under CI"; exit 1; }
  echo "no test keyring or PulseAudio (scripts/test-env)"
  exit 77
fi
work="$(mktemp -d)"
first=""
app=""
service_pid=""
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null || true
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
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
  [ -f "$work/fieldapp.out" ] && cat "$work/fieldapp.out" >&2
  exit 1
}
# Waits for a line of a file (the event itself), at most $3 tenths of a second.
wait_for_line() {
  for _ in $(seq "${3:-600}"); do grep -qi -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# Waits until a file holds at least $3 lines matching $2.
wait_for_count() {
  for _ in $(seq "${4:-600}"); do
    [ "$(grep -c -- "$2" "$1" 2>/dev/null)" -ge "$3" ] && return 0
    sleep 0.1
  done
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
mkdir -p "$data/models"
ln -s "$models"/parlavo-tier-light-1.0.0.gguf "$models"/parlavo-tier-light-1.0.0.gguf.sha256 "$data/models/"
printf '%s' seed-refresh-token | secret-tool store --label="Parlavo" service Parlavo user refresh-token ||
  fail "the refresh token could not be stored"
cat >"$data/settings_store.json" <<'JSON'
{"settings":{"onboarding_completed":true,"recognition_mode":"local","selected_model":"tier-light",
 "post_process_enabled":true}}
JSON

PARLAVO_LOG=debug "$parlavo" >"$work/first.log" 2>&1 &
first=$!
wait_for_line "$work/first.log" "start-up finished" || fail "the start-up did not finish"
# Pastes go through the key simulator the main window's page asks for.
wait_for_line "$work/first.log" "The input simulator was initialised" 300 || fail "no key simulator"

"$fieldapp" entry --title "Dictation target" >"$work/fieldapp.out" &
app=$!
wait_for_line "$work/fieldapp.out" "^in$" 300 || fail "fieldapp's entry never took the focus"

timeout 30 "$parlavo" --toggle-transcription || fail "the toggle was not handed over"
wait_for_line "$work/first.log" "start path: capture armed" 300 || fail "no recording started"
"$devtool" feed "$speech" --lead 0.3 --tail 0.8 || fail "the speech could not be played"
timeout 30 "$parlavo" --toggle-transcription || fail "the second toggle was not handed over"

wait_for_line "$work/fieldapp.out" "dashwood" 1200 || fail "the dictation never reached the field"
echo "field: $(grep -i dashwood "$work/fieldapp.out" | tail -n1)"

curl -sf -X POST "$base/_fake-service/script" \
  -d '{"method":"POST","path":"/v1/command","action":{"status":200,"json":{"text":"HELLO","refined_by":"m1"}}}' \
  >/dev/null || fail "the command answer could not be scripted"
kill "$app" && wait "$app" 2>/dev/null || true
"$fieldapp" entry --title "Command target" --text "say hello there" --select 4 9 >"$work/command.out" &
app=$!
wait_for_line "$work/command.out" "^in$" 300 || fail "the second entry never took the focus"
timeout 30 "$parlavo" --toggle-command-mode || fail "the command-mode press was not handed over"
wait_for_count "$work/first.log" "start path: capture armed" 2 300 || fail "no instruction recording started"
"$devtool" feed "$speech" --lead 0.3 --tail 0.8 || fail "the instruction could not be played"
timeout 30 "$parlavo" --toggle-command-mode || fail "the command-mode release was not handed over"
wait_for_line "$work/command.out" "say HELLO there" 600 || fail "the command's edit never reached the field"
[ "$(curl -sf "$base/_fake-service/journal" | jq -r '[.[] | select(.path=="/v1/command")][0].body | fromjson | .text')" = hello ] ||
  fail "the command was not sent the selection"

timeout 30 "$parlavo" --quit || fail "--quit to the running instance"
timeout 30 tail --pid="$first" -f /dev/null || fail "the instance did not end"
code=0
wait "$first" || code=$?
first=""
[ "$code" -eq 0 ] || fail "the instance ended with $code"
echo "dictation delivery: ok"
