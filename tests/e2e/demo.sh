#!/usr/bin/env bash
# The main job shown in a terminal: one push-to-talk dictation on the device
# (the light tier, downloaded from the fake service), the hotkey held by XTest
# while the sample plays into the pipe microphone, and what arrived in
# fieldapp's entry printed beside the reference, the word error rate and the
# time from the hotkey's release to the text in the field.
#   demo.sh <parlavo> <fake-service> <parlavo-devtool> <fieldapp> <engine models>
# Needs the services of scripts/test-env (scripts/run-main starts them).
set -euo pipefail
. "$(dirname "$0")/harness.sh"
e2e_require_desktop

echo "Setting up: fake service, sign-in through the browser, light tier download ..."
e2e_prepare '{}'
e2e_start_app
e2e_focus_field
armed="$(e2e_mark "start path: capture armed")"
xdotool keydown ctrl+space
e2e_wait_log "start path: capture armed" "$armed" 30 || fail "holding the hotkey started no recording"
echo "Holding ctrl+space and speaking $(basename "$E2E_SPEECH") into the microphone ..."
e2e_speak "$E2E_SPEECH"
xdotool keyup space keyup ctrl
released="$(e2e_now)"
e2e_wait_field "dashwood.* $" 60 || fail "the dictation never reached the field"
latency="$(e2e_field_latency "$released")"
text="$(e2e_field_text)"
reference="$(e2e_reference "$E2E_SPEECH")"
e2e_quit

echo
echo "text in the field: '$text'"
echo "reference:         '$reference'"
echo "WER:               $(e2e_wer "$reference" "$text")"
echo "release → text:    ${latency}s"
grep -hoE "(Live preview finalized|Transcription completed|Clipboard paste phases).*" "$app_log" |
  sed 's/^/app: /' || true
