#!/usr/bin/env bash
# Five dictations back to back on the strong tier, each started by holding the
# transcribe hotkey as soon as the paste of the one before is over, as a user
# dictating sentence after sentence does: every dictation must start a
# recording and reach the field.
set -euo pipefail
. "$(dirname "$0")/harness.sh"
e2e_require_desktop

e2e_prepare '{}'
e2e_download_tier tier-strong
e2e_start_app
e2e_focus_field

phrase="$E2E_SHORT_WORDS"
for n in 1 2 3 4 5; do
  e2e_push_to_talk "$E2E_SHORT_SPEECH" "dictation $n"
  e2e_wait_field "($phrase.*){$n}" 60 || fail "dictation $n never reached the field: '$(e2e_field_text)'"
  e2e_wait_paste_over
done
grep -q "Loaded whisper model 'tier-strong'" "$app_log" || fail "the strong tier was not the model loaded"
e2e_quit
echo "strong tier back to back: ok"
