#!/usr/bin/env bash
# Hands-free dictation on the headless KWin desktop: a quick double tap of
# the hotkey (ctrl+space, through the GlobalShortcuts portal) latches the
# recording, a tap stops it. The stop tap's keys are often still down when
# the text is ready; the paste waits until the desktop reports the hotkey
# let go. Stop taps of 50 and 400 ms: each dictation arrives in a native
# Wayland GTK entry.
set -euo pipefail
args=("$@")
. "$(dirname "$0")/harness.sh" "${args[@]:0:6}"
. "$E2E_DIR/kwin_harness.sh" "${args[@]:6:3}"
e2e_require_desktop
kwin_e2e_require

e2e_prepare '{"push_to_talk":true,"hands_free_double_tap_enabled":true}'
kwin_e2e_enter
kwin_start_app
grep -q "the desktop bound 'Ctrl+Space' for control+Space" "$app_log" || fail "ctrl+space was not bound through the portal"

# A tap of the hotkey on KWin's keyboard, the keys down for $1 seconds.
tap() {
  kwin_key "down ctrl"
  kwin_key "down space"
  sleep "$1"
  kwin_key "up space"
  kwin_key "up ctrl"
}

# The first double tap comes right after the launch: the first start (the
# model load, the overlay's first showing) takes long enough that the second
# tap arrives while it runs.
released_line="the desktop reports control[+]Space released"
for hold in 0.05 0.4; do
  echo "== stopped by a tap of ${hold}s"
  kwin_focus_field gtk
  armed="$(e2e_mark "start path: capture armed")"
  released="$(e2e_mark "$released_line")"
  # The double tap, as a user makes it: two short taps, the second within
  # the window the first opens. Each is held 50 ms: a busy KWin (two
  # processors, the build beside) once reported two 10 ms taps as one press
  # and one release.
  tap 0.05
  sleep 0.15
  tap 0.05
  e2e_wait_log "start path: capture armed" "$armed" 30 || fail "the double tap started no recording on KWin"
  e2e_wait_log "$released_line" "$((released + 1))" 30 || fail "the desktop never reported the second tap's end"
  e2e_speak "$E2E_SHORT_SPEECH"
  tap "$hold"
  e2e_wait_field "$E2E_SHORT_WORDS" 60 || fail "the dictation stopped by a ${hold}s tap never arrived: '$(e2e_field_text)'"
  e2e_check_words "$(e2e_reference "$E2E_SHORT_SPEECH")" "$(e2e_field_text)"
  grep -E "Clipboard paste phases" "$app_log" | tail -n 1
done

e2e_quit
echo "KWin hands-free dictation: ok"
