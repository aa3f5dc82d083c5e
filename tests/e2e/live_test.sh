#!/usr/bin/env bash
# On-device recognition with the hotkey as a toggle (`push_to_talk` off) and a
# vanishing microphone, end to end on the test desktop in one running
# instance:
#   mic gone   tap the transcribe hotkey, speak, the pipe microphone's source
#              is unloaded mid-dictation, tap again → what was spoken before
#              is delivered (or the thin-capture notice), nothing crashes
#   toggle     once the source is back: tap, play the sample, tap → the words
#              in the field, recognised on the live path, nothing of the
#              dictation before in them
set -euo pipefail
. "$(dirname "$0")/harness.sh"
e2e_require_desktop

e2e_prepare '{"push_to_talk":false}'
e2e_start_app

# Taps the hotkey and waits for the recording it starts.
start_toggle() {
  local armed
  armed="$(e2e_mark "start path: capture armed")"
  xdotool key ctrl+space
  e2e_wait_log "start path: capture armed" "$armed" 30 || fail "the tapped hotkey started no recording"
}

mic_module() { pactl list short modules | awk '$2 == "module-pipe-source" && /source_name=mic/ {print $1}'; }
restore_mic() {
  [ -n "$(mic_module)" ] && return 0
  pactl load-module module-pipe-source source_name=mic file="$PARLAVO_TEST_MIC_FIFO" format=s16le rate=48000 \
    channels=2 "source_properties='device.description=\"2- Pipe Mic\"'" >/dev/null &&
    pactl set-default-source mic
}
trap 'restore_mic || true; desktop_cleanup' EXIT

echo "== the microphone disappears mid-dictation"
e2e_focus_field
start_toggle
e2e_speak "$E2E_SHORT_SPEECH" 0.3 0
gone="$(e2e_mark "no longer available|unplugged")"
pactl unload-module "$(mic_module)"
e2e_wait_log "no longer available|unplugged" "$gone" 30 || fail "the recording never noticed the microphone going"
xdotool key ctrl+space
e2e_wait_field "$E2E_SHORT_WORDS" 60 || e2e_wait_log "did not deliver enough signal" 0 1 ||
  fail "neither the words spoken before nor the thin-capture notice: '$(e2e_field_text)'"
kill -0 "$app_pid" || fail "the instance ended when the microphone went"

echo "== the source is back: a toggled dictation on the live path"
restore_mic || fail "the pipe microphone could not be put back"
e2e_focus_field
live="$(e2e_mark "Live streaming transcription started")"
final="$(e2e_mark "Live preview finalized")"
start_toggle
e2e_wait_log "Live streaming transcription started" "$live" 30 || fail "the dictation did not recognise live"
e2e_speak "$E2E_SPEECH"
xdotool key ctrl+space
e2e_wait_field "dashwood.* $" 60 || fail "the toggled dictation never reached the field"
text="$(e2e_field_text)"
e2e_check_words "$(e2e_reference "$E2E_SPEECH")" "$text"
grep -qiE "$E2E_SHORT_WORDS" <<<"$text" && fail "stale audio of the dictation before: '$text'"
e2e_wait_log "Live preview finalized" "$final" 30 || fail "the text did not come from the live path"

e2e_quit
echo "live dictation: ok"
