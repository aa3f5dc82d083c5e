#!/usr/bin/env bash
# Hands-free dictation (a quick double tap of the transcribe hotkey latches
# the recording, a tap stops it), end to end on the test desktop. The stop
# tap's keys are often still down when the text is ready: a paste keystroke
# sent then would meet them (Ctrl+Space+V, the keyboard still with the
# hotkey's grab) and paste nothing. Stop taps of 50, 150 and 400 ms: each
# dictation arrives in the field.
set -euo pipefail
. "$(dirname "$0")/harness.sh"
e2e_require_desktop

e2e_prepare '{"push_to_talk":true,"hands_free_double_tap_enabled":true}'
e2e_start_app

tap() {
  xdotool keydown ctrl+space
  sleep "$1"
  xdotool keyup space keyup ctrl
}

for hold in 0.05 0.15 0.4; do
  echo "== stopped by a tap of ${hold}s"
  e2e_focus_field
  armed="$(e2e_mark "start path: capture armed")"
  released="$(e2e_mark "zindle-keys event: binding=transcribe, .*state=Released")"
  # The double tap, as a user makes it: two short taps, the second within
  # the window the first opens.
  tap 0.01
  sleep 0.15
  tap 0.01
  e2e_wait_log "start path: capture armed" "$armed" 30 || fail "the double tap started no recording"
  e2e_wait_log "zindle-keys event: binding=transcribe, .*state=Released" "$((released + 1))" 30 ||
    fail "the hook never saw the second tap end"
  e2e_speak "$E2E_SHORT_SPEECH"
  tap "$hold"
  e2e_wait_field "$E2E_SHORT_WORDS" 60 || fail "the dictation stopped by a ${hold}s tap never arrived: '$(e2e_field_text)'"
  e2e_check_words "$(e2e_reference "$E2E_SHORT_SPEECH")" "$(e2e_field_text)"
  grep -E "Clipboard paste phases" "$app_log" | tail -n 1
done

e2e_quit
echo "hands-free dictation: ok"
