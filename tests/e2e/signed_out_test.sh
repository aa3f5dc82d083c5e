#!/usr/bin/env bash
# Signed out, the running instance registers no hotkeys and refuses a
# dictation with the sign-in notice: the hotkey does nothing, a second start's
# `--toggle-transcription` records nothing and pastes nothing.
set -euo pipefail
. "$(dirname "$0")/harness.sh"
e2e_require_desktop

e2e_start_service
e2e_home
desktop_secret clear 2>/dev/null || true
e2e_download_tier
e2e_settings '{}'
e2e_start_app signed-out

e2e_focus_field
xdotool key ctrl+space
timeout 30 "$E2E_PARLAVO" --toggle-transcription || fail "the toggle was not handed over"
desktop_wait_line "$app_log" "Dictation refused: this device has no Parlavo account" 30 ||
  fail "the dictation was not refused"
e2e_wait_window "Parlavo Notice" shown || fail "no notice card was shown"
[ -z "$(e2e_field_text)" ] || fail "the refused dictation pasted '$(e2e_field_text)'"

e2e_quit
# Over the instance's whole life: no hotkey registered, nothing recorded.
! grep -qi "shortcuts initialized" "$app_log" || fail "the hotkeys were registered without an account"
! grep -q "start path: capture armed" "$app_log" || fail "a dictation recorded while signed out"
echo "signed out: ok"
