#!/usr/bin/env bash
# Dictation on the device, end to end on the test desktop, in one running
# instance (recordings kept, a spoken replacement and a snippet in the
# dictionary):
#   push-to-talk   the transcribe hotkey held by XTest while the sample plays,
#                  released → the words in fieldapp's entry with the trailing
#                  space, recognised on the live path although it is the
#                  first dictation of the instance (the model still loading),
#                  the hand-off's latency line in the log, the overlay
#                  gone as the text went in, the clipboard
#                  given back, one history row with the same text and its WAV
#   second start   `--toggle-transcription` twice from second starts
#   dictionary     the replacement and the snippet apply to the delivered text
#   cancel         the cancel hotkey during a recording → nothing pasted, no
#                  WAV left, the overlay shows the cancel and hides
#   no taker       a dictation into a window that reads no clipboard → the
#                  dictation stays on the clipboard and the overlay says so
set -euo pipefail
. "$(dirname "$0")/harness.sh"
e2e_require_desktop

e2e_prepare '{"audio_retention_enabled":true,
  "dictionary_replacements":[{"spoken":"amiable","written":"friendly"}],
  "dictionary_snippets":[{"spoken":"he might even have been made amiable himself","written":"See you at nine"}]}'
e2e_start_app

rows() { e2e_history "SELECT count(*) FROM transcription_history"; }
wavs() { find "$data/recordings" -name '*.wav' 2>/dev/null | wc -l; }

# --- push-to-talk by the real hotkey -----------------------------------------
e2e_focus_field
e2e_set_clipboard "the user's own clipboard"
armed="$(e2e_mark "start path: capture armed")"
restored="$(e2e_mark "Clipboard restored")"
live="$(e2e_mark "Live preview finalized")"
saved="$(e2e_mark "Saved history entry")"
inserted="$(e2e_mark "Post-processing to inserted text in")"
from="$(e2e_log_lines)"
xdotool keydown ctrl+space
e2e_wait_log "start path: capture armed" "$armed" 30 || fail "holding the hotkey started no recording"
# Speech from the first moment: the pre-roll must keep the first word.
e2e_speak "$E2E_SPEECH" 0 0.6 &
speaking=$!
e2e_wait_overlay shown && e2e_screenshot overlay-recording
wait "$speaking" || fail "the speech could not be played"
xdotool keyup space keyup ctrl
e2e_wait_field "dashwood.* $" 60 || fail "the dictation never reached the field"
text="$(e2e_field_text)"
e2e_check_words "$(e2e_reference "$E2E_SPEECH")" "$text"
[[ "$text" == *[^\ ]" " ]] || fail "no single trailing space after the text: '$text'"
e2e_wait_log "Live preview finalized" "$live" 30 || fail "the first dictation after the start was not recognised live"
# The hand-off's latency breakdown, every part a duration with its unit.
e2e_wait_log "Post-processing to inserted text in" "$inserted" 30 || fail "the hand-off logged no success line"
# The overlay's working state ends with the text in the field: its hide
# comes at the paste keystroke, before the paste's guard is over.
order="$(tail -n +"$from" "$app_log" | grep -oE "overlay hidden|Clipboard paste phases" | head -n 2 | paste -sd'|')"
[ "$order" = "overlay hidden|Clipboard paste phases" ] || fail "the overlay was hidden after the paste's guard: $order"
unit='[0-9.]+(ns|µs|ms|s)'
grep -qE "Post-processing to inserted text in $unit \(pre-paste $unit, main-thread hop $unit, paste $unit\)" "$app_log" ||
  fail "the hand-off's success line lacks its durations: $(grep "Post-processing to inserted" "$app_log" | tail -n 1)"
e2e_wait_log "Clipboard restored" "$restored" 30 || fail "the clipboard was not restored"
e2e_clipboard_is "the user's own clipboard" || fail "the clipboard holds '$(xclip -selection clipboard -o)'"
e2e_wait_log "Saved history entry" "$saved" 30 || fail "the dictation was not saved in the history"
[ "$(rows)" = 1 ] || fail "history has $(rows) rows after one dictation"
stored="$(e2e_history "SELECT transcription_text FROM transcription_history")"
final="$(e2e_history "SELECT coalesce(post_processed_text, transcription_text) FROM transcription_history")"
[ "$final" = "${text% }" ] || [ "$stored" = "${text% }" ] || fail "the history row '$final' is not the delivered '$text'"
file="$(e2e_history "SELECT file_name FROM transcription_history")"
[ -s "$data/recordings/$file" ] || fail "no recording $file kept with audio retention on"
e2e_screenshot fieldapp-dictated
e2e_log_excerpt push-to-talk "$from"

# --- a second start toggles a dictation in the running instance --------------
e2e_focus_field
armed="$(e2e_mark "start path: capture armed")"
timeout 30 "$E2E_PARLAVO" --toggle-transcription || fail "the toggle was not handed over"
e2e_wait_log "start path: capture armed" "$armed" 30 || fail "the second start started no recording"
e2e_speak "$E2E_SAMPLES/sense_and_sensibility_01_austen_64kb-0920.wav"
timeout 30 "$E2E_PARLAVO" --toggle-transcription || fail "the second toggle was not handed over"
# The dictionary's replacement turns "amiable" into "friendly".
e2e_wait_field "friendly" 60 || fail "the toggled dictation with its replacement never reached the field"
text="$(e2e_field_text)"
grep -qi "amiable" <<<"$text" && fail "the replacement was not applied: '$text'"
e2e_check_words "had he married a more friendly woman he might have been made still more respectable than he was" "$text"

# --- the snippet replaces the whole dictation --------------------------------
# Its spoken side is a recording the light tier hears word for word; the
# snippet is matched before the replacements apply.
e2e_focus_field
armed="$(e2e_mark "start path: capture armed")"
xdotool keydown ctrl+space
e2e_wait_log "start path: capture armed" "$armed" 30 || fail "no recording for the snippet"
e2e_speak "$E2E_SAMPLES/sense_and_sensibility_01_austen_64kb-0930.wav"
xdotool keyup space keyup ctrl
e2e_wait_field "See you at nine" 60 || fail "the snippet never reached the field: '$(e2e_field_text)'"
[ "$(e2e_field_text)" = "See you at nine " ] || fail "the snippet arrived as '$(e2e_field_text)'"
# Its history row, the third, is written after the text is delivered; the
# cancel below counts the rows from there.
e2e_wait_log "Saved history entry" 2 30 || fail "the snippet's dictation was not saved in the history"

# --- cancel by its hotkey during the recording --------------------------------
e2e_focus_field
before_rows="$(rows)"
before_wavs="$(wavs)"
armed="$(e2e_mark "start path: capture armed")"
cancelled="$(e2e_mark "overlay 'cancelled'")"
xdotool keydown ctrl+space
e2e_wait_log "start path: capture armed" "$armed" 30 || fail "no recording to cancel"
e2e_wait_overlay shown || fail "the overlay did not show the recording"
e2e_speak "$E2E_SHORT_SPEECH" 0.2 0
xdotool key Escape
e2e_wait_log "overlay 'cancelled'" "$cancelled" 30 || fail "the overlay never showed the cancel"
e2e_wait_log "Operation cancellation completed" 0 30 || fail "the dictation was not cancelled"
xdotool keyup space keyup ctrl
e2e_wait_overlay hidden || fail "the overlay did not hide after the cancel"
[ -z "$(e2e_field_text)" ] || fail "the cancelled dictation pasted '$(e2e_field_text)'"
[ "$(rows)" = "$before_rows" ] || fail "the cancelled dictation left a history row"
[ "$(wavs)" = "$before_wavs" ] || fail "the cancelled dictation left a WAV"

# --- a window that never takes the paste ---------------------------------------
# Nobody asks for the dictation: after 10 s it stays on the clipboard in
# place of the user's content, and the overlay says so ("On the clipboard").
xmessage -title "No paste here" "This window reads no clipboard" &
nopaste=$!
desktop_until 10 xdotool search --onlyvisible --name '^No paste here$' windowactivate --sync >/dev/null ||
  fail "the window that takes no paste never came to the front"
e2e_set_clipboard "the user's own clipboard"
kept="$(e2e_mark "Clipboard not restored .*no target asked")"
told="$(e2e_mark "overlay outcome 'clipboard' shown")"
e2e_push_to_talk "$E2E_SHORT_SPEECH" "the dictation nobody takes"
e2e_wait_log "Clipboard not restored .*no target asked" "$kept" 40 || fail "the restore did not keep the dictation"
e2e_wait_log "overlay outcome 'clipboard' shown" "$told" 10 || fail "the overlay never said the text is on the clipboard"
e2e_wait_overlay shown 10 || fail "the overlay did not show the text on the clipboard"
! e2e_clipboard_is "the user's own clipboard" || fail "the dictation is not on the clipboard"
kill "$nopaste" 2>/dev/null || true
wait "$nopaste" 2>/dev/null || true

# --- quit during a dictation ----------------------------------------------------
# The capture, the live transcription and the coordinator are running when
# the quit comes: each must end, or be left behind touching nothing the exit
# frees. Under the sanitizers a use after free aborts the exit.
e2e_focus_field
armed="$(e2e_mark "start path: capture armed")"
live="$(e2e_mark "Live streaming transcription started")"
xdotool keydown ctrl+space
e2e_wait_log "start path: capture armed" "$armed" 30 || fail "no recording to quit during"
e2e_speak "$E2E_SHORT_SPEECH" 0.2 0
e2e_wait_log "Live streaming transcription started" "$live" 30 || fail "no live transcription to quit during"
e2e_quit
xdotool keyup space keyup ctrl
if grep -nE "AddressSanitizer|LeakSanitizer|runtime error:|ThreadSanitizer" "$app_log"; then
  fail "the quit during a dictation touched freed memory or leaked"
fi
echo "on-device dictation: ok"
