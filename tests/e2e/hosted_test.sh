#!/usr/bin/env bash
# Hosted recognition end to end on the test desktop, in one running instance
# with `recognition_mode` hosted (the fake service recognises):
#   stream       the text comes over the WebSocket stream
#   refused      the stream is refused → the batch upload delivers the text
#   dropped      the stream drops mid-dictation → the upload delivers it, and
#                the history keeps the dictation
#   refinement   the transcribe-with-refinement hotkey → the fake's refined
#                text in the field, the raw text in the history row
set -euo pipefail
. "$(dirname "$0")/harness.sh"
e2e_require_desktop

e2e_prepare '{"recognition_mode":"hosted"}' --warm
e2e_start_app

requests() { e2e_journal | jq -r --arg p "$1" '[.[] | select(.path == $p)] | length'; }
rows() { e2e_history "SELECT count(*) FROM transcription_history"; }

# Holds the hotkey $1 while the recording $2 plays; waits for the words $3
# in a fresh field.
dictate() {
  e2e_focus_field
  local armed saved
  armed="$(e2e_mark "start path: capture armed")"
  saved="$(e2e_mark "Saved history entry")"
  xdotool keydown "$1"
  e2e_wait_log "start path: capture armed" "$armed" 30 || fail "holding $1 started no recording"
  e2e_speak "$2"
  xdotool keyup "$1"
  e2e_wait_field "$3" 60 || fail "the dictation never reached the field: '$(e2e_field_text)'"
  e2e_wait_log "Saved history entry" "$saved" 30 || fail "the dictation was not saved in the history"
}
reference="$(e2e_reference "$E2E_SPEECH")"

# --- the stream --------------------------------------------------------------
dictate ctrl+space "$E2E_SPEECH" "dashwood.* $"
e2e_check_words "$reference" "$(e2e_field_text)"
[ "$(requests /v1/transcribe-stream)" = 1 ] || fail "the dictation did not open the stream"
[ "$(requests /v1/transcribe)" = 0 ] || fail "the streamed dictation was uploaded as well"

# The uploads are recognised whole by the fake. The short reading is on an
# edge for the light tier's whole decode: with the silence a dictation holds
# before it, that decode now and then reads "He was not, and he'll dispose
# young men." (the same words each time), where a stream reads it right; the
# long reading is read alike either way, so the uploads below carry it.

# --- the stream refused: the upload delivers ----------------------------------
e2e_script GET /v1/transcribe-stream '{"status":503,"json":{"error":"unavailable"}}'
dictate ctrl+space "$E2E_SPEECH" "dashwood.* $"
e2e_check_words "$reference" "$(e2e_field_text)"
[ "$(requests /v1/transcribe)" = 1 ] || fail "the refused stream fell back to no upload"

# --- the stream dropped mid-dictation -----------------------------------------
before="$(rows)"
e2e_script GET /v1/transcribe-stream '{"stream":[{"when":"binary","frames":20,"kind":"drop"}]}'
dictate ctrl+space "$E2E_SPEECH" "dashwood.* $"
e2e_check_words "$reference" "$(e2e_field_text)"
[ "$(requests /v1/transcribe)" = 2 ] || fail "the dropped stream fell back to no upload"
[ "$(rows)" = $((before + 1)) ] || fail "the dropped stream's dictation is missing from the history"

# --- refinement by its own hotkey ---------------------------------------------
refined="And Mr. John Dashwood had then leisure to consider how much there might prudently be in his power to do for them."
e2e_script POST /v1/refine "$(jq -nc --arg t "$refined" '{"status":200,"json":{"text":$t,"refined_by":"fake-service"}}')"
dictate ctrl+super "$E2E_SPEECH" "prudently be in his power"
[ "$(e2e_field_text)" = "$refined " ] || fail "the refined text arrived as '$(e2e_field_text)'"
raw="$(e2e_history "SELECT transcription_text FROM transcription_history ORDER BY id DESC LIMIT 1")"
post="$(e2e_history "SELECT post_processed_text FROM transcription_history ORDER BY id DESC LIMIT 1")"
[ "$post" = "$refined" ] || fail "the history row's refined text is '$post'"
[ "$(e2e_history "SELECT polish_reverted FROM transcription_history ORDER BY id DESC LIMIT 1")" = 0 ] ||
  fail "the refined text was taken back by the polish checks"
[ "$raw" != "$refined" ] && e2e_check_words "$reference" "$raw" || fail "the history row's raw text is '$raw'"

e2e_quit
echo "hosted dictation: ok"
