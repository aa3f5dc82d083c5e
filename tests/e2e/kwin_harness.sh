# shellcheck shell=bash
# The KWin desktop's additions to harness.sh, for the dictations on Wayland:
#
#   . harness.sh <parlavo> <fake-service> <parlavo-devtool> <fieldapp> <models> [<artifacts>]
#   . kwin_harness.sh <qtfield> <kwin-keys> <wayland-clipboard>
#
# After kwin_e2e_enter (once e2e_prepare has signed in on the X11 desktop)
# the application and the fields start as clients of the headless KWin
# (scripts/test-env/40-kwin.sh): native Wayland fields, the portals of its
# private bus, the account's refresh token copied into a keyring of that
# bus. The keyboard is KWin's fake input (kwin-keys), the clipboard is read
# and set as another Wayland program would (wayland-clipboard).

E2E_QTFIELD="$1"
E2E_KWIN_KEYS="$2"
E2E_WAYLAND_CLIPBOARD="$3"
. "$E2E_DIR/wayland_clipboard.sh"
. "$E2E_DIR/../support/kwin.sh"

kwin_e2e_keyboard=""
kwin_e2e_cleanup() {
  [ -n "$kwin_e2e_keyboard" ] && kill "$kwin_e2e_keyboard" 2>/dev/null || true
  return 0
}
# harness.sh's clean-up calls desktop_cleanup_extra: chain ours to it.
eval "$(declare -f desktop_cleanup_extra | sed '1s/desktop_cleanup_extra/e2e_x11_cleanup_extra/')"
desktop_cleanup_extra() {
  e2e_x11_cleanup_extra || true
  kwin_e2e_cleanup
}

kwin_e2e_require() { desktop_require kwin; }

# Enters the KWin desktop with the account signed in there too.
kwin_e2e_enter() {
  local token
  token="$(desktop_secret lookup)" || fail "no refresh token after the sign-in"
  kwin_enter
  # The application's windows are X11 ones through XWayland, which admits
  # the clients that show KWin's authority file.
  local xauth
  xauth="$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -name 'xauth_*' | head -n 1)"
  [ -n "$xauth" ] && export XAUTHORITY="$xauth"
  # The fields are native Wayland clients; the application picks its own
  # back end.
  printf '#!/bin/sh\nGDK_BACKEND=wayland exec "%s" "$@"\n' "$E2E_FIELDAPP" >"$work/field-gtk"
  printf '#!/bin/sh\nQT_QPA_PLATFORM=wayland QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 exec "%s" "$@"\n' "$E2E_QTFIELD" \
    >"$work/field-qt"
  chmod +x "$work/field-gtk" "$work/field-qt"
  # The desktop's own keyring (scripts/test-env/40-kwin.sh) holds the
  # token; it serves every test of the run, so none of them ends it.
  gdbus wait --session --timeout 20 org.freedesktop.secrets || fail "the KWin bus shows no Secret Service"
  printf '%s' "$token" | desktop_secret store --label=Parlavo ||
    fail "the refresh token could not be stored on the KWin desktop"
  # The keyboard that stays, for keys held across steps.
  coproc KWIN_E2E_KEYS { "$E2E_KWIN_KEYS" - 3>&-; }
  kwin_e2e_keyboard=$KWIN_E2E_KEYS_PID
}

# One command of kwin-keys ("down ctrl", "tap space"); returns once KWin
# has taken it.
kwin_key() {
  local answer
  printf '%s\n' "$1" >&"${KWIN_E2E_KEYS[1]}"
  read -r -t 10 answer <&"${KWIN_E2E_KEYS[0]}" || fail "kwin-keys did not answer '$1'"
  [ "$answer" = ok ] || fail "kwin-keys: $answer"
}

# Starts the field of toolkit $1 (gtk or qt; the previous one ended), lets
# KWin activate it and waits for its focus report.
kwin_focus_field() {
  E2E_FIELDAPP="$work/field-$1" e2e_focus_field "Dictation target ($1)"
}

kwin_set_clipboard() { wayland_set_clipboard "$@"; }
kwin_clipboard_text() { wayland_clipboard_text; }

# One dictation by the held hotkey (ctrl+space) of the recording $1; prints
# the seconds from the release to the first change of the field.
kwin_dictate() {
  local armed released
  armed="$(e2e_mark "start path: capture armed")"
  kwin_key "down ctrl"
  kwin_key "down space"
  e2e_wait_log "start path: capture armed" "$armed" 30 || fail "holding the hotkey on KWin started no recording"
  e2e_speak "$1" 0.3 0.3
  kwin_key "up space"
  released="$(e2e_now)"
  kwin_key "up ctrl"
  e2e_wait_field "${2:-.}" 60 || fail "the dictation never reached the field on KWin: '$(e2e_field_text)'"
  e2e_field_latency "$released"
}

# The normal start on KWin; waits until the hotkeys are on the portal and
# the key simulator is ready.
kwin_start_app() {
  PARLAVO_LOG=debug desktop_launch "$E2E_PARLAVO"
  desktop_started
  desktop_wait_line "$app_log" "The input simulator was initialised" 30 || fail "no key simulator"
  desktop_wait_line "$app_log" "Shortcuts initialized successfully" 30 || fail "the hotkeys were not registered"
}
