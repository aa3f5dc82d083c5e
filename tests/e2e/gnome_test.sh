#!/usr/bin/env bash
# Dictation on the headless GNOME Shell 43 desktop, end to end: the
# application started as a user's on a GNOME Wayland session, its windows
# and clipboard on XWayland, its keys through the RemoteDesktop portal,
# each dictation toggled by the command a custom shortcut of GNOME's runs.
#   refused        a first start whose dialog is cancelled: the card says
#                  so; each of three dictations reaches no field, is kept in
#                  history and stays on the clipboard, never restored, and
#                  the card and the overlay say it waits there for Ctrl+V
#   consent        a second start: the portal's dialog comes at start-up
#                  and takes the focus; Enter on it shares the keyboard,
#                  asked only once; the portal's closed dialogs of both
#                  starts are never taken for the program in front
#   dictation      "Grüße, Müller — 10 €" (a snippet of the spoken words)
#                  byte-exact in a native Wayland GTK 3 entry, a GTK 4 one
#                  and a Qt 5 field; the field keeps the focus all through;
#                  the user's text clipboard (owned by an X11 program) back
#                  once the field read on the accessibility bus shows the
#                  dictation; the program in front named by that bus
#   home           the Home page says the custom shortcut is tapped to
#                  start and to stop, not "hold" the settings' own shortcut
#   image          the user's image clipboard back after a dictation
#   terminals      GNOME Console and cool-retro-term, on the accessibility
#                  bus with a focused element that is no terminal, get the
#                  dictation byte-exact by Ctrl+Shift+V
set -euo pipefail
args=("$@")
. "$(dirname "$0")/harness.sh" "${args[@]:0:6}"
. "$E2E_DIR/gnome_harness.sh" "${args[@]:6:2}"
e2e_require_desktop
gnome_e2e_require

snippet_spoken="he might even have been made amiable himself"
dictated="Grüße, Müller — 10 €"
e2e_prepare "{\"dictionary_snippets\":[{\"spoken\":\"$snippet_spoken\",\"written\":\"$dictated\"}]}"
gnome_e2e_enter
speech="$E2E_SAMPLES/sense_and_sensibility_01_austen_64kb-0930.wav"

# --- a refused dialog first ----------------------------------------------------
# The desktop portal then lives on with the dialog it closed, as on a user's
# desktop after their first answer: the search for the program in front must
# not take that closed dialog for a window in front.
card='page-watch notice_overlay card visible [0-9]+ "Parlavo cannot paste into other windows"'
PARLAVO_TEST_HOOKS=1 PARLAVO_TEST_PAGE_SCRIPT="$E2E_DIR/../shell/page_watch.js" gnome_start_app cancel
desktop_wait_line "$app_log" "$card" 30 || fail "the refusal was not shown to the user"
# Each dictation then stays on the clipboard, where nothing takes it away,
# and the card and the overlay say so.
body='page-watch notice_overlay card-body [0-9]+ "The desktop did not let Parlavo press keys, so the text was not pasted\. It is on the clipboard, press Ctrl \+ V to paste it\.'
pill='page-watch recording_overlay pill visible "On the clipboard"'
restores="$(e2e_mark "Clipboard (not )?restored")"
for round in 1 2 3; do
  gnome_set_clipboard text "the user's own clipboard"
  saved="$(e2e_mark "Saved history entry")"
  told="$(e2e_mark "$body")"
  shown="$(e2e_mark "$pill")"
  kept="$(e2e_mark "The paste keystroke failed .*: the dictation stays in the clipboard")"
  gnome_dictate "$speech"
  e2e_wait_log "Saved history entry" "$saved" 60 || fail "round $round: the refused dictation was not kept in history"
  e2e_wait_log "The paste keystroke failed .*: the dictation stays in the clipboard" "$kept" 30 ||
    fail "round $round: the failed keystroke was not taken: $(grep "Failed to paste" "$app_log" | tail -n 1)"
  # A card that says the same as the one still up is not raised again.
  [ "$round" -gt 1 ] || e2e_wait_log "$body" "$told" 30 ||
    fail "the card did not say the text is on the clipboard: $(grep "card-body" "$app_log" | tail -n 1)"
  e2e_wait_log "$pill" "$shown" 30 || fail "round $round: the overlay did not show the text on the clipboard"
  [ "$(xclip -selection clipboard -o 2>/dev/null)" = "$dictated " ] ||
    fail "round $round: the clipboard holds '$(xclip -selection clipboard -o 2>/dev/null)', not the dictation"
  [ -z "$(e2e_field_text)" ] || fail "the refused dictation reached the field: '$(e2e_field_text)'"
done
[ "$(e2e_mark "Clipboard (not )?restored")" = "$restores" ] ||
  fail "a restore ran after a refused key: $(grep -E "Clipboard (not )?restored" "$app_log" | tail -n 1)"
[ "$(gnome_focus_losses)" = 0 ] || fail "another window took the focus after the refusal"
[ "$(grep -c "RemoteDesktop session .* started" "$app_log" || true)" = 0 ] || fail "the refused keys were asked for again"
e2e_quit

# --- the consent dialog, accepted once ----------------------------------------
# The main page reports what its Home heading says.
PARLAVO_TEST_HOOKS=1 PARLAVO_TEST_PAGE_SCRIPT="$E2E_DIR/../shell/home_hint.js" gnome_start_app share
grep -q "platform: session type Wayland" "$app_log" || fail "the application did not see the Wayland session"
grep -q "platform: hotkeys by a custom shortcut in GNOME's keyboard settings" "$app_log" ||
  fail "the hotkeys were not left to GNOME's custom shortcut"
grep -q "platform: clipboard by X11 selections through XWayland" "$app_log" ||
  fail "the clipboard was not put on XWayland"

# --- home: the custom shortcut is tapped ---------------------------------------
desktop_wait_line "$app_log" \
  'page-watch main home-hint "Tap your custom shortcut to start dictating and tap it again to stop."' 30 ||
  fail "Home does not say the custom shortcut is tapped: $(grep -o 'home-hint .*' "$app_log" | tail -1)"

# --- dictations into each toolkit's field -------------------------------------
# The overlay is an X11 window placed by the pointer XWayland knows: it must
# show on the output the shell has the pointer on, at its bottom centre, as
# the application logged its bounds.
overlay_checked=""
check_overlay() {
  local place=""
  shown() { place="$(gnome_overlay_place)" && [ -n "$place" ]; }
  desktop_until 10 shown || fail "the shell never showed the recording overlay: $(gnome_windows)"
  read -r x y w h ox oy ow oh outputs <<<"$place"
  echo "overlay at $x,$y ${w}x$h on the output $ox,$oy ${ow}x$oh of $outputs"
  ((x >= ox && y >= oy && x + w <= ox + ow && y + h <= oy + oh)) ||
    fail "the overlay ($x,$y ${w}x$h) is not on the pointer's output ($ox,$oy ${ow}x$oh)"
  ((x + w / 2 - (ox + ow / 2) <= 1 && ox + ow / 2 - (x + w / 2) <= 1 && y + h > oy + oh * 3 / 4)) ||
    fail "the overlay ($x,$y ${w}x$h) is not at the bottom centre of its output ($ox,$oy ${ow}x$oh)"
  grep -q "overlay bounds: x=$x y=$y width=$w height=$h " "$app_log" ||
    fail "the shell shows the overlay at $x,$y ${w}x$h, not where the application put it: $(grep "overlay bounds" "$app_log")"
  overlay_checked=1
}
for toolkit in gtk gtk4 qt; do
  gnome_focus_field "$toolkit"
  gnome_set_clipboard text "the user's own clipboard"
  restored="$(e2e_mark "Clipboard restored")"
  gnome_while_recording="$([ -z "$overlay_checked" ] && echo check_overlay)" gnome_dictate "$speech" "10 €"
  e2e_field_is "$dictated " || fail "$toolkit: the field holds '$(e2e_field_text)', not '$dictated '"
  [ "$(gnome_focus_losses)" = 0 ] || fail "$toolkit: the field lost the focus during the dictation"
  e2e_wait_log "Clipboard restored" "$restored" 30 || fail "$toolkit: the clipboard was not restored"
  # The restore waited for the field itself, read on the accessibility
  # bus, not for a fixed guard.
  how="$(grep -E "Clipboard restored" "$app_log" | sed -n "$((restored + 1))p")"
  [[ "$how" == *": the field shows the dictation" ]] || fail "$toolkit: the restore did not see the field: $how"
  [ "$(xclip -selection clipboard -o 2>/dev/null)" = "the user's own clipboard" ] ||
    fail "$toolkit: the clipboard holds '$(xclip -selection clipboard -o 2>/dev/null)' after the dictation"
done
[ "$(grep -c "RemoteDesktop session .* started" "$app_log" || true)" = 1 ] || fail "the keys were asked for more than once"
grep -q "The program in front: 'fieldapp' (pid " "$app_log" || fail "the program in front was not found on the accessibility bus"

# --- the user's image clipboard back ------------------------------------------
gnome_focus_field gtk
printf '\x89PNG\r\n\x1a\nnot really a picture' >"$work/picture.png"
gnome_set_clipboard image/png "$work/picture.png"
restored="$(e2e_mark "Clipboard restored")"
gnome_dictate "$speech" "10 €"
e2e_wait_log "Clipboard restored" "$restored" 30 || fail "the image clipboard was not restored"
xclip -selection clipboard -t image/png -o >"$work/picture.back" 2>/dev/null || fail "no image on the clipboard afterwards"
cmp -s "$work/picture.png" "$work/picture.back" || fail "the image came back changed"

# --- terminals whose focused element says they are none ------------------------
# GNOME Console's focused element is a filler and cool-retro-term's window
# holds none; both hold a pseudo-terminal, so the dictation goes in by
# Ctrl+Shift+V (Ctrl+V would give the shell a ^V). The shell each runs takes
# what arrives raw and keeps it in a file.
focused_pid() { gnome_eval "global.display.focus_window ? global.display.focus_window.get_pid() : 0"; }
for terminal in kgx cool-retro-term; do
  kill "$e2e_field" 2>/dev/null || true
  wait "$e2e_field" 2>/dev/null || true
  e2e_field=""
  out="$work/$terminal.out"
  shell=(sh -c "stty raw -echo; : >'$out.ready'; exec cat >'$out'")
  case "$terminal" in
    kgx) GSK_RENDERER=cairo kgx -- "${shell[@]}" >"$work/$terminal.log" 2>&1 & ;;
    cool-retro-term) cool-retro-term --default-settings -e "${shell[@]}" >"$work/$terminal.log" 2>&1 & ;;
  esac
  e2e_field=$!
  desktop_until 60 test -e "$out.ready" || fail "$terminal: its shell never started"
  terminal_in_front() { [ "$(focused_pid)" = "$e2e_field" ]; }
  desktop_until 60 terminal_in_front || fail "$terminal never had the focus: $(gnome_windows)"
  checked="$(e2e_mark "its focused element takes no text and it holds a pseudo-terminal")"
  gnome_dictate "$speech"
  arrived() { [ "$(cat "$out" 2>/dev/null)" = "$dictated " ]; }
  desktop_until 60 arrived || fail "$terminal: its shell has '$(od -c "$out" | head -n 3)', not '$dictated '"
  e2e_wait_log "its focused element takes no text and it holds a pseudo-terminal" "$checked" 5 ||
    fail "$terminal was not taken for a terminal: $(grep "Paste target" "$app_log" | tail -n 2)"
done
kill "$e2e_field" 2>/dev/null || true
wait "$e2e_field" 2>/dev/null || true
e2e_field=""
e2e_quit

kept="$(e2e_history "SELECT count(*) FROM transcription_history")"
[ "$kept" -ge 9 ] || fail "the history holds $kept of the nine dictations"
echo "GNOME dictation: ok"
