# shellcheck shell=bash
# The sway desktop's additions to harness.sh, for the dictations on a
# wlroots compositor:
#
#   . harness.sh <parlavo> <fake-service> <parlavo-devtool> <fieldapp> <models> [<artifacts>]
#   . sway_harness.sh <qtfield> <sway-keys> <wayland-clipboard>
#
# After sway_e2e_enter (once e2e_prepare has signed in on the X11 desktop)
# the application and the fields start as clients of the headless sway
# (scripts/test-env/45-sway.sh): native Wayland fields, the account's
# refresh token copied into the keyring of its private bus. The keyboard is
# a virtual one with a German layout (sway-keys), the clipboard is read and
# set as another Wayland program would (wayland-clipboard).
#
# The dictation key is sway's own binding, as the README gives it. sway runs
# the bound command as its own account, which Parlavo's single-instance
# socket does not admit, so the configuration binds a stand-in that logs
# each call; sway_e2e_enter starts a relay that runs each logged call with
# the real program, in the background as sway's exec does. A call that finds
# no instance becomes the instance: its output is the application log, its
# process id the first line of $work/relay.pids.

E2E_QTFIELD="$1"
E2E_SWAY_KEYS="$2"
E2E_WAYLAND_CLIPBOARD="$3"
. "$E2E_DIR/wayland_clipboard.sh"

sway_e2e_keyboard=""
sway_e2e_relay=""
sway_e2e_cleanup() {
  [ -n "$sway_e2e_keyboard" ] && kill "$sway_e2e_keyboard" 2>/dev/null || true
  [ -n "$sway_e2e_relay" ] && kill "$sway_e2e_relay" 2>/dev/null || true
  # An instance the relay started is no child of this shell.
  local pid
  if [ -f "$work/relay.pids" ]; then
    while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$work/relay.pids"
  fi
  return 0
}
eval "$(declare -f desktop_cleanup_extra | sed '1s/desktop_cleanup_extra/e2e_x11_cleanup_extra/')"
desktop_cleanup_extra() {
  e2e_x11_cleanup_extra || true
  sway_e2e_cleanup
}

sway_e2e_require() { desktop_require sway; }

# Enters the sway desktop with the account signed in there too, and starts
# the keyboard and the relay of the bound commands.
sway_e2e_enter() {
  local token
  token="$(desktop_secret lookup)" || fail "no refresh token after the sign-in"
  unset DISPLAY
  export XDG_RUNTIME_DIR="$PARLAVO_TEST_SWAY_RUNTIME_DIR" WAYLAND_DISPLAY="$PARLAVO_TEST_SWAY_WAYLAND_DISPLAY"
  export SWAYSOCK="$PARLAVO_TEST_SWAY_SOCK" DBUS_SESSION_BUS_ADDRESS="$PARLAVO_TEST_SWAY_BUS"
  export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
  printf '%s' "$token" | desktop_secret store --label=Parlavo ||
    fail "the refresh token could not be stored on the sway desktop"
  printf '#!/bin/sh\nGDK_BACKEND=wayland exec "%s" "$@"\n' "$E2E_FIELDAPP" >"$work/field-gtk"
  printf '#!/bin/sh\nQT_QPA_PLATFORM=wayland QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 exec "%s" "$@"\n' "$E2E_QTFIELD" \
    >"$work/field-qt"
  chmod +x "$work/field-gtk" "$work/field-qt"
  coproc SWAY_E2E_KEYS { "$E2E_SWAY_KEYS" --layout de - 3>&-; }
  sway_e2e_keyboard=$SWAY_E2E_KEYS_PID
  # The seat has a keyboard, and the keymap, once a key of it went.
  sway_key "tap shift"
  : >"$work/relay.pids"
  (
    # Every Wayland request of the application, to read its bindings from.
    export PARLAVO_LOG=debug WAYLAND_DEBUG=client
    # tail ends with this script, however it ends, and the loop with it.
    tail -n 0 -F --pid=$$ "$PARLAVO_TEST_SWAY_DIR/cli.log" 2>/dev/null | while read -r line; do
      # shellcheck disable=SC2086 # the logged call's arguments, as sway splits them
      "$E2E_PARLAVO" $line >>"$app_log" 2>&1 3>&- &
      echo $! >>"$work/relay.pids"
    done
  ) 3>&- &
  sway_e2e_relay=$!
}

# One command of sway-keys ("down ctrl", "tap space"); returns once sway has
# taken it.
sway_key() {
  local answer
  printf '%s\n' "$1" >&"${SWAY_E2E_KEYS[1]}"
  read -r -t 10 answer <&"${SWAY_E2E_KEYS[0]}" || fail "sway-keys did not answer '$1'"
  [ "$answer" = ok ] || fail "sway-keys: $answer"
}

sway_mode() { swaymsg -t get_binding_state | jq -r .name; }

# Starts the field of toolkit $1 (gtk or qt; the previous one ended) and
# waits for its focus report (sway focuses a new window).
sway_focus_field() {
  E2E_FIELDAPP="$work/field-$1" e2e_focus_field "Dictation target ($1)"
}

sway_set_clipboard() { wayland_set_clipboard "$@"; }
sway_clipboard_text() { wayland_clipboard_text; }

# One dictation by the held dictation key (ctrl+space, sway's bindings) of
# the recording $1, released Space first or Ctrl first ($3: space or ctrl);
# waits for the pattern $2 in the field.
sway_dictate() {
  local armed first second
  armed="$(e2e_mark "start path: capture armed")"
  sway_key "down ctrl"
  sway_key "down space"
  e2e_wait_log "start path: capture armed" "$armed" 30 || fail "holding the dictation key on sway started no recording"
  [ "$(sway_mode)" = parlavo ] || fail "the press did not enter the dictation mode"
  e2e_speak "$1" 0.3 0.3
  if [ "${3:-space}" = space ]; then first=space second=ctrl; else first=ctrl second=space; fi
  sway_key "up $first"
  sway_key "up $second"
  e2e_wait_field "${2:-.}" 60 || fail "the dictation never reached the field on sway: '$(e2e_field_text)'"
  [ "$(sway_mode)" = default ] || fail "the release did not leave the dictation mode"
}

# Ends the instance the relay started by a second start with --quit.
sway_quit() {
  local pid
  pid="$(head -n 1 "$work/relay.pids")"
  timeout 30 "$E2E_PARLAVO" --quit || fail "--quit to the instance"
  timeout 30 tail --pid="$pid" -f /dev/null || fail "the instance did not end"
}
