#!/usr/bin/env bash
# Five dictations back to back on the strong tier, each started by holding the
# transcribe hotkey as soon as the text of the one before is in the field, as
# a user dictating sentence after sentence does: the press comes while the
# paste still holds its own Ctrl, and every dictation must start a recording
# and reach the field.
set -euo pipefail
. "$(dirname "$0")/harness.sh"
e2e_require_desktop

e2e_prepare '{}'
e2e_download_tier tier-strong
e2e_start_app
e2e_focus_field

phrase="young man"
for n in 1 2 3 4 5; do
  armed="$(e2e_mark "start path: capture armed")"
  xdotool keydown ctrl+space
  e2e_wait_log "start path: capture armed" "$armed" 30 || fail "dictation $n: holding the hotkey started no recording"
  e2e_speak "$E2E_SHORT_SPEECH" 0.3 0.3
  xdotool keyup space keyup ctrl
  e2e_wait_field "($phrase.*){$n}" 60 || fail "dictation $n never reached the field: '$(e2e_field_text)'"
done
grep -q "Loaded whisper model 'tier-strong'" "$app_log" || fail "the strong tier was not the model loaded"
e2e_quit
echo "strong tier back to back: ok"
