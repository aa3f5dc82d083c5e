#!/usr/bin/env bash
# A dictation whose recognition fails, end to end on the test desktop: hosted
# recognition with the fake service refusing the stream and the upload, and
# no tier on the disk for the fallback on the device. The pipeline raises the
# failure notice, the overlay's page receives the "failed" state and draws its
# ended look, and the overlay hides when that outcome's own time is up, not
# when the pipeline ends. The page watch of the desktop tests
# (tests/shell/page_watch.js) reports what the overlay page draws. With
# "Keep recordings" off (the default) the failed dictation's recording stays
# only while the run lasts: after a quit, and after a kill -9, the next start
# removes it.
set -euo pipefail
. "$(dirname "$0")/harness.sh"
e2e_require_desktop

e2e_prepare '{"recognition_mode":"hosted"}'
rm -f "$data/models/"parlavo-tier-*
PARLAVO_TEST_HOOKS=1 PARLAVO_TEST_PAGE_SCRIPT="$E2E_DIR/../shell/page_watch.js" e2e_start_app
desktop_wait_line "$app_log" "page-watch recording_overlay load 1" 30 || fail "the overlay page never loaded"

# Both hosted recognisers refuse for as long as the scenario runs.
for route in "GET /v1/transcribe-stream" "POST /v1/transcribe"; do
  curl -sf -X POST "$base/_fake-service/script" -d "{\"method\":\"${route% *}\",\"path\":\"${route#* }\",\"mode\":\"sticky\",
    \"action\":{\"status\":503,\"json\":{\"error\":\"unavailable\"}}}" >/dev/null || fail "the fake could not be scripted"
done
e2e_focus_field
armed="$(e2e_mark "start path: capture armed")"
xdotool keydown ctrl+space
e2e_wait_log "start path: capture armed" "$armed" 30 || fail "holding the hotkey started no recording"
e2e_speak "$E2E_SHORT_SPEECH"
xdotool keyup space keyup ctrl

desktop_wait_line "$app_log" "Transcription failed:" 60 || fail "the recognition did not fail"
desktop_wait_line "$app_log" 'page-watch recording_overlay pill visible "Recognition failed"' 30 ||
  fail "the overlay page never drew the failed state: $(sed -n 's/.*page-watch recording_overlay //p' "$app_log" | paste -sd'|')"
e2e_screenshot overlay-failed
hidden_after_failure() {
  awk '/page-watch recording_overlay pill visible "Recognition failed"/ { on = 1 }
       on && /page-watch recording_overlay pill hidden/ { found = 1 } END { exit !found }' "$app_log"
}
desktop_until 30 hidden_after_failure || fail "the failed state never went away"

# The core sent "failed" as the overlay's ended state, and the first hide
# after it came from that outcome's own timer (its generation unchanged).
outcome="$(sed -n "s/.*overlay outcome 'failed' shown (generation \([0-9]*\)).*/\1/p" "$app_log" | tail -n 1)"
[ -n "$outcome" ] || fail "the core never showed the failed outcome"
after="$(awk -v shown="overlay outcome 'failed' shown (generation $outcome)" '
  index($0, shown) { on = 1; next }
  on && /overlay outcome of generation|overlay hidden/ { sub(/.*overlay /, "overlay "); print; if (++n == 2) exit }
' "$app_log" | paste -sd'|')"
[ "$after" = "overlay outcome of generation $outcome ends|overlay hidden (generation $((outcome + 1)))" ] ||
  fail "the overlay was hidden before its failed state's time was up: $after"
[ -z "$(e2e_field_text)" ] || fail "the failed dictation pasted '$(e2e_field_text)'"

# The main window reports the failed model load on its console, as it should;
# the overlay page has nothing to complain about.
problems="$(grep "page-watch recording_overlay problem" "$app_log" || true)"
[ -z "$problems" ] || fail "the overlay page logged problems: $problems"

# --- the failed dictation's recording after a quit and after a kill ----------
last_file() { e2e_history "SELECT file_name FROM transcription_history ORDER BY id DESC LIMIT 1"; }
kept() { local f; f="$(last_file)"; [ -n "$f" ] && [ -s "$data/recordings/$f" ]; }
desktop_until 30 kept || fail "the failed dictation kept no recording for its history entry"
failed_wav="$data/recordings/$(last_file)"
e2e_quit
e2e_start_app
[ ! -e "$failed_wav" ] || fail "the failed dictation's recording outlived the quit and the next start"

e2e_focus_field
armed="$(e2e_mark "start path: capture armed")"
failures="$(e2e_mark "Transcription failed:")"
xdotool keydown ctrl+space
e2e_wait_log "start path: capture armed" "$armed" 30 || fail "holding the hotkey started no recording after the restart"
e2e_speak "$E2E_SHORT_SPEECH"
xdotool keyup space keyup ctrl
e2e_wait_log "Transcription failed:" "$failures" 60 || fail "the recognition did not fail after the restart"
newer() { kept && [ "$data/recordings/$(last_file)" != "$failed_wav" ]; }
desktop_until 30 newer || fail "the second failed dictation kept no recording"
failed_wav="$data/recordings/$(last_file)"
kill -9 "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
[ -e "$failed_wav" ] || fail "the recording was gone before the next start"
e2e_start_app
[ ! -e "$failed_wav" ] || fail "the failed dictation's recording outlived the kill and the next start"
e2e_quit
echo "failed dictation: ok"
