# shellcheck shell=bash
# The GNOME Shell desktop's additions to harness.sh, for the dictations on
# GNOME 43's Wayland session:
#
#   . harness.sh <parlavo> <fake-service> <parlavo-devtool> <fieldapp> <models> [<artifacts>]
#   . gnome_harness.sh <qtfield> <gnome-keys>
#
# After gnome_e2e_enter (once e2e_prepare has signed in on the X11 desktop)
# the application and the fields start as clients of the headless GNOME
# Shell (scripts/test-env/50-gnome.sh): native Wayland fields, the portal of
# its private bus, the account's refresh token copied into its keyring. The keyboard is Mutter's remote desktop (gnome-keys); the user's
# clipboard is owned by an X11 program through XWayland, which GNOME Shell
# bridges to the Wayland fields.

E2E_QTFIELD="$1"
E2E_GNOME_KEYS="$2"
. "$E2E_DIR/../support/gnome.sh"

gnome_e2e_keyboard=""
gnome_e2e_cleanup() {
  [ -n "$gnome_e2e_keyboard" ] && kill "$gnome_e2e_keyboard" 2>/dev/null || true
  return 0
}
eval "$(declare -f desktop_cleanup_extra | sed '1s/desktop_cleanup_extra/e2e_x11_cleanup_extra/')"
desktop_cleanup_extra() {
  e2e_x11_cleanup_extra || true
  gnome_e2e_cleanup
}

gnome_e2e_require() { desktop_require gnome; }

# Enters the GNOME desktop with the account signed in there too, and
# starts the keyboard that stays for the whole test.
gnome_e2e_enter() {
  local token
  token="$(desktop_secret lookup)" || fail "no refresh token after the sign-in"
  # The entry moves: the X11 desktop's keyring is left as the test found it.
  desktop_secret clear || true
  gnome_enter
  printf '#!/bin/sh\nGDK_BACKEND=wayland exec "%s" "$@"\n' "$E2E_FIELDAPP" >"$work/field-gtk"
  printf '#!/bin/sh\nQT_QPA_PLATFORM=wayland QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 exec "%s" "$@"\n' "$E2E_QTFIELD" \
    >"$work/field-qt"
  printf '#!/bin/sh\nGDK_BACKEND=wayland exec /usr/bin/python3 "%s" "$@"\n' "$E2E_DIR/gnome_gtk4_field.py" \
    >"$work/field-gtk4"
  chmod +x "$work/field-gtk" "$work/field-qt" "$work/field-gtk4"
  # The desktop's own keyring (scripts/test-env/50-gnome.sh) takes the
  # account's token; the harness clears the entry at the exit.
  printf '%s' "$token" | desktop_secret store --label=Parlavo ||
    fail "the refresh token could not be stored on the GNOME desktop"
  coproc GNOME_E2E_KEYS { "$E2E_GNOME_KEYS" - 3>&- 2>>"$work/gnome-keys.log"; }
  gnome_e2e_keyboard=$GNOME_E2E_KEYS_PID
  local ready
  read -r -t 20 ready <&"${GNOME_E2E_KEYS[0]}" || true
  [ "$ready" = ready ] || fail "gnome-keys did not start: $(cat "$work/gnome-keys.log")"
}

# One command of gnome-keys ("tap enter"); returns once Mutter has taken it.
gnome_key() {
  local answer
  printf '%s\n' "$1" >&"${GNOME_E2E_KEYS[1]}"
  read -r -t 10 answer <&"${GNOME_E2E_KEYS[0]}" || fail "gnome-keys did not answer '$1'"
  [ "$answer" = ok ] || fail "gnome-keys: $answer"
}

# Starts the field of toolkit $1 (gtk, gtk4 or qt; the previous one ended) and
# waits for its focus report.
gnome_focus_field() {
  E2E_FIELDAPP="$work/field-$1" e2e_focus_field "Dictation target ($1)"
}
# How often the field has lost the focus so far.
gnome_focus_losses() { grep -c '^out$' "$work/field.out" 2>/dev/null || true; }

# Moves the pointer to $1,$2 on the screen and clicks there. Mutter's
# remote pointer moves by relative steps; the shell tells where it is.
gnome_click_at() {
  local at
  at="$(gnome_eval "global.get_pointer().slice(0, 2).join(' ')" | tr -d '"')" || fail "no pointer position"
  gnome_key "move $(($1 - ${at% *})) $(($2 - ${at#* }))"
  at="$(gnome_eval "global.get_pointer().slice(0, 2).join(' ')" | tr -d '"')"
  [ "$at" = "$1 $2" ] || fail "the pointer went to $at, not $1 $2"
  gnome_key click
}

# Answers GNOME's question for the simulated keys, once the portal's dialog
# has the focus: "share" turns on its "Allow remote interaction" switch and
# clicks "Share" (the places are those of GNOME 43's dialog, from its top
# right corner) until the application's session starts: the button takes
# clicks only some moments after the switch (nothing tells when); "cancel"
# presses Escape.
gnome_dialog_focused() { gnome_focused_window | grep -q '^xdg-desktop-portal-gnome|'; }
gnome_answer_dialog() {
  desktop_until 60 gnome_dialog_focused || fail "the portal's dialog never had the focus: $(gnome_windows)"
  if [ "$1" = share ]; then
    local rect right top
    rect="$(gnome_eval "(r => r.x + r.width + ' ' + r.y)(global.display.focus_window.get_frame_rect())" | tr -d '"')"
    right="${rect% *}" top="${rect#* }"
    gnome_click_at "$((right - 71))" "$((top + 74))"
    local click
    for click in 1 2 3 4 5; do
      gnome_click_at "$((right - 48))" "$((top + 22))"
      desktop_wait_line "$app_log" "RemoteDesktop session .* started" 3 && return 0
    done
    fail "the shared keys never started: $(gnome_windows)"
  else
    gnome_key "tap escape"
  fi
}

# Starts the application and answers its question for the keys ($1 as for
# gnome_answer_dialog), then starts the field of toolkit $2 (gtk by
# default). The main window stays: GNOME has no tray, so it is shown at
# each start. Settings of the environment go before the call.
gnome_start_app() {
  PARLAVO_LOG=debug desktop_launch "$E2E_PARLAVO"
  desktop_started
  gnome_answer_dialog "$1"
  if [ "$1" = cancel ]; then
    desktop_wait_line "$app_log" "simulated keys are not available" 30 || fail "the refusal was not taken"
  fi
  gnome_focus_field "${2:-gtk}"
}

# Owns the X11 clipboard (through XWayland) with the text $1 (type text)
# or the file $2 as type $1 (type image), until another program takes it.
gnome_set_clipboard() {
  [ -n "$e2e_clipboard_owner" ] && kill "$e2e_clipboard_owner" 2>/dev/null || true
  if [ "$1" = text ]; then
    printf '%s' "$2" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 3>&- &
  else
    xclip -quiet -selection clipboard -t "$1" -i "$2" >/dev/null 2>&1 3>&- &
  fi
  e2e_clipboard_owner=$!
  owned() { [ "$(xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -c .)" -gt 0 ]; }
  desktop_until 10 owned || fail "the clipboard could not be set"
}

# Where the shell shows the recording overlay and which output has the
# pointer, while the overlay is up: "x y width height" of the window, then
# of the output under the shell's pointer, then the number of outputs; empty
# while the shell shows no overlay.
gnome_overlay_place() {
  gnome_eval "(w => w ? [w.get_frame_rect(), global.display.get_monitor_geometry(global.display.get_current_monitor())]
    .map(r => [r.x, r.y, r.width, r.height].join(' ')).join(' ') + ' ' + global.display.get_n_monitors() : '')(
    global.get_window_actors().map(a => a.meta_window).find(w => w.get_title() === 'Recording'))" | tr -d '"'
}

# The application's threads as they stand (for a start that stalls).
gnome_app_stacks() {
  command -v gdb >/dev/null || { echo "(no gdb)"; return 0; }
  timeout 60 gdb -p "$app_pid" -batch -ex "thread apply all bt 30" 2>/dev/null | grep -E '^(Thread|#)' | head -n 400
}

# One dictation toggled by the command a GNOME custom shortcut runs, of
# the recording $1, waiting until the field shows $2. With
# gnome_while_recording set, that command runs once the recording started.
gnome_dictate() {
  local armed
  armed="$(e2e_mark "start path: capture armed")"
  timeout 30 "$E2E_PARLAVO" --toggle-transcription || fail "the toggle was not handed over"
  e2e_wait_log "start path: capture armed" "$armed" 30 ||
    fail "the toggle started no recording on GNOME; the application's threads then: $(gnome_app_stacks)"
  [ -n "${gnome_while_recording:-}" ] && "$gnome_while_recording"
  e2e_speak "$1" 0.3 0.3
  timeout 30 "$E2E_PARLAVO" --toggle-transcription || fail "the second toggle was not handed over"
  [ -z "${2:-}" ] && return 0
  e2e_wait_field "$2" 60 || fail "the dictation never reached the field on GNOME: '$(e2e_field_text)'"
}
