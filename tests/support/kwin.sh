# shellcheck shell=bash
# Enters the KWin test desktop (scripts/test-env/40-kwin.sh) in a test script:
#
#   . tests/support/kwin.sh
#   kwin_enter            # this shell's clients now start on KWin
#
# After kwin_enter, programs started by the script are clients of KWin (a
# native Wayland one by WAYLAND_DISPLAY; an X11 one through XWayland by
# DISPLAY) and use its private session bus, with its portals and
# accessibility bus. Fails unless the desktop runs.
kwin_enter() {
  [ "${PARLAVO_TEST_KWIN:-}" = 1 ] || { echo "no KWin test desktop (scripts/test-env/40-kwin.sh)" >&2; return 1; }
  export XDG_RUNTIME_DIR="$PARLAVO_TEST_KWIN_RUNTIME_DIR"
  export WAYLAND_DISPLAY="$PARLAVO_TEST_KWIN_WAYLAND_DISPLAY"
  export DISPLAY="$PARLAVO_TEST_KWIN_X11_DISPLAY"
  export DBUS_SESSION_BUS_ADDRESS="$PARLAVO_TEST_KWIN_BUS"
  export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE
}
