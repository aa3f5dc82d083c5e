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

# Prints what the JavaScript expression $1 gives in a KWin script (its
# `workspace` and the windows it lists), after kwin_enter. KWin's answer is
# the line the script prints into KWin's log; waited for at most 20 seconds.
kwin_query() {
  local name="parlavo-query-$$-$RANDOM" script line deadline=$((SECONDS + 20))
  script="$PARLAVO_TEST_KWIN_DIR/$name.js"
  printf 'print("%s " + JSON.stringify(%s));\n' "$name" "$1" >"$script"
  gdbus call --session --dest org.kde.KWin --object-path /Scripting \
    --method org.kde.kwin.Scripting.loadScript "$script" "$name" >/dev/null &&
    gdbus call --session --dest org.kde.KWin --object-path /Scripting --method org.kde.kwin.Scripting.start \
      >/dev/null || return 1
  while ((SECONDS < deadline)); do
    line="$(grep -F "js: $name " "$PARLAVO_TEST_KWIN_DIR/kwin.log" | head -n 1)"
    if [ -n "$line" ]; then
      gdbus call --session --dest org.kde.KWin --object-path /Scripting \
        --method org.kde.kwin.Scripting.unloadScript "$name" >/dev/null || true
      rm -f "$script"
      echo "${line#*"js: $name "}"
      return 0
    fi
    sleep 0.05
  done
  return 1
}
