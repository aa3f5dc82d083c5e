#!/usr/bin/env bash
# The core's overlay and notice senders reach the real pages in the real
# windows of a running instance: signed in at the fake service and past the
# first run, `--toggle-transcription` starts a real dictation and the
# recording overlay's page draws its pill; a command-mode start with the
# clean-up off is refused with a real notice card, which the notice page
# draws and, loaded again while the card is up, draws once more from the
# core's current card alone; the main window opens History on a seeded
# history.db and plays a real WAV recording to its end. What the pages draw
# is read from the page watch the test hooks add (tests/shell/page_watch.js,
# with tests/shell/history_play.js in the main window); screenshots of the
# windows go to the artifacts folder.
set -euo pipefail
parlavo="$1"
service="$2"
pagehost="$3"
shots="$4"
if [ "${PARLAVO_TEST_KEYRING:-}" != 1 ] || [ "${PARLAVO_TEST_PULSE:-}" != 1 ]; then
  [ "${CI:-}" = true ] && { echo "FAIL: the test keyring or PulseAudio is missing under CI"; exit 1; }
  echo "no test keyring or PulseAudio (scripts/test-env)"
  exit 77
fi
work="$(mktemp -d)"
first=""
host_pid=""
service_pid=""
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null || true
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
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
  [ -f "$work/first.log" ] && grep -E "page-watch|notice|overlay" "$work/first.log" | tail -n 60 >&2
  exit 1
}
# Waits for a line of the log (the event itself), at most $3 tenths of a second.
wait_for_line() {
  for _ in $(seq "${3:-600}"); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
# The page watch's lines of one window, in order.
watch_lines() { sed -n "s/.*page-watch $1 //p" "$work/first.log"; }
# A picture of the instance's shown window with exactly this title.
screenshot() {
  local id
  id="$(xdotool search --all --onlyvisible --pid "$first" --name "^$1\$" 2>/dev/null | head -n 1)"
  [ -n "$id" ] || fail "the window '$1' is not shown"
  mkdir -p "$shots"
  import -window "$id" "$shots/$2" || fail "no screenshot of '$1'"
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
# The history: one dictation with a one-second recording, stored through the
# real history code by the page host in what becomes the instance's folder.
python3 - "$work/tone.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000)
    w.writeframes(b"".join(struct.pack("<h", int(3000 * math.sin(2 * math.pi * 440 * i / 16000))) for i in range(16000)))
PY
printf '[{"timestamp":%s,"raw":"play this one","duration_ms":1000,"recording":"%s"}]\n' "$(date +%s)" "$work/tone.wav" \
  >"$work/seed.json"
mkfifo "$work/host-in"
PARLAVO_TEST_BRIDGE=1 "$pagehost" --data-dir "$data" --history --seed "$work/seed.json" \
  <"$work/host-in" >"$work/host-out" 2>"$work/host-err" &
host_pid=$!
exec 4>"$work/host-in"
wait_for_line "$work/host-out" token 300 || fail "the page host did not start: $(cat "$work/host-err")"
exec 4>&-
wait "$host_pid" || fail "the page host ended with $?"
host_pid=""
[ -n "$(ls "$data/recordings")" ] || fail "no recording was seeded"
rm -f "$data/settings_store.json"

printf '%s' seed-refresh-token | secret-tool store --label="Parlavo" service Parlavo user refresh-token ||
  fail "the refresh token could not be stored"
# Command mode is refused with the clean-up off; no update check raises a card
# and no release note covers History.
settings='"onboarding_completed":true,"recognition_mode":"hosted","post_process_enabled":false'
printf '{"settings":{%s,"update_checks_enabled":false,"show_whats_new_on_update":false}}\n' "$settings" >"$data/settings_store.json"

cat "$(dirname "$0")/page_watch.js" "$(dirname "$0")/history_play.js" >"$work/page-script.js"
PARLAVO_TEST_HOOKS=1 PARLAVO_TEST_PAGE_SCRIPT="$work/page-script.js" PARLAVO_LOG=debug \
  "$parlavo" >"$work/first.log" 2>&1 &
first=$!
wait_for_line "$work/first.log" "start-up finished" || fail "the start-up did not finish"
wait_for_line "$work/first.log" "page-watch recording_overlay load 1" 300 || fail "the overlay page never loaded"
wait_for_line "$work/first.log" "page-watch notice_overlay load 1" 300 || fail "the notice page never loaded"

# History's Play in the main window, clicked as a user would: the recording
# plays to its end.
wait_for_line "$work/first.log" "page-watch main play-at" 300 || fail "History showed no Play button"
read -r x y < <(watch_lines main | sed -n 's/^play-at //p' | head -n 1)
main_id="$(xdotool search --all --onlyvisible --pid "$first" --name '^Parlavo$' | head -n 1)"
[ -n "$main_id" ] || fail "the main window is not shown"
xdotool windowactivate --sync "$main_id" mousemove --window "$main_id" "$x" "$y" click 1 || fail "the click was not sent"
wait_for_line "$work/first.log" "page-watch main media ended" 300 ||
  fail "the recording did not play to its end: $(watch_lines main | paste -sd'|')"
screenshot Parlavo webkit-app-main-history.png

# A real dictation: the pill shows the recording in the overlay window.
timeout 30 "$parlavo" --toggle-transcription || fail "the toggle was not handed over"
wait_for_line "$work/first.log" 'page-watch recording_overlay pill visible "Recording …"' 300 ||
  fail "the overlay page never drew the recording pill: $(watch_lines recording_overlay | paste -sd'|')"
grep -q "overlay 'recording'" "$work/first.log" || fail "the pill came without the core's show"
screenshot Recording webkit-app-recording_overlay.png
timeout 30 "$parlavo" --cancel || fail "the cancel was not handed over"
wait_for_line "$work/first.log" "page-watch recording_overlay pill hidden" 300 || fail "the pill never went away"

# A real notice: command mode refused with the clean-up off.
timeout 30 "$parlavo" --toggle-command-mode || fail "the command mode toggle was not handed over"
title='"Nothing changed"'
wait_for_line "$work/first.log" "page-watch notice_overlay card visible [0-9]* $title" 300 ||
  fail "the notice page never drew the card: $(watch_lines notice_overlay | paste -sd'|')"
# The watch loads the page again while the card is up: the new page draws the
# same card from `current_notice`, the core having sent it once.
wait_for_line "$work/first.log" "page-watch notice_overlay load 2" 100 || fail "the notice page was not loaded again"
shown_twice() { [ "$(watch_lines notice_overlay | grep -c '^card visible')" -ge 2 ]; }
for _ in $(seq 50); do shown_twice && break; sleep 0.1; done
order="$(watch_lines notice_overlay | grep -E '^(load|card visible)' | cut -d' ' -f1-3 | paste -sd'|')"
id="$(watch_lines notice_overlay | sed -n 's/^card visible \([0-9]*\) .*/\1/p' | head -n 1)"
[ "$order" = "load 1|card visible $id|load 2|card visible $id" ] ||
  fail "the reloaded page did not draw the current card: $(watch_lines notice_overlay | paste -sd'|')"
[ "$(grep -c "notice overlay bounds:" "$work/first.log")" -eq 1 ] || fail "the core showed more than one card"
screenshot "Parlavo Notice" webkit-app-notice_overlay.png

problems="$(grep "page-watch [a-z_]* problem" "$work/first.log" || true)"
[ -z "$problems" ] || fail "the pages logged problems: $problems"

timeout 30 "$parlavo" --quit || fail "--quit to the running instance"
timeout 30 tail --pid="$first" -f /dev/null || fail "the instance did not end"
code=0
wait "$first" || code=$?
first=""
[ "$code" -eq 0 ] || fail "the instance ended with $code"
echo "real windows: ok"
