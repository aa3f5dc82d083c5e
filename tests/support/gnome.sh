# shellcheck shell=bash
# Enters the GNOME Shell test desktop (scripts/test-env/50-gnome.sh) in a
# test script:
#
#   . tests/support/gnome.sh
#   gnome_enter           # this shell's clients now start on GNOME Shell
#
# After gnome_enter, programs started by the script are clients of GNOME
# Shell (a native Wayland one by WAYLAND_DISPLAY; an X11 one through
# XWayland by DISPLAY) and use its private buses, with its portal and
# accessibility bus. Fails unless the desktop runs.
gnome_enter() {
  [ "${PARLAVO_TEST_GNOME:-}" = 1 ] || { echo "no GNOME test desktop (scripts/test-env/50-gnome.sh)" >&2; return 1; }
  export XDG_RUNTIME_DIR="$PARLAVO_TEST_GNOME_RUNTIME_DIR"
  export WAYLAND_DISPLAY="$PARLAVO_TEST_GNOME_WAYLAND_DISPLAY"
  export DISPLAY="$PARLAVO_TEST_GNOME_X11_DISPLAY"
  export DBUS_SESSION_BUS_ADDRESS="$PARLAVO_TEST_GNOME_BUS"
  export DBUS_SYSTEM_BUS_ADDRESS="$PARLAVO_TEST_GNOME_SYSTEM_BUS"
  export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME GSETTINGS_BACKEND=memory
  local xauth
  xauth="$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -name '.mutter-Xwaylandauth.*' | head -n 1)"
  [ -n "$xauth" ] && export XAUTHORITY="$xauth"
  return 0
}

# What the JavaScript expression $1 gives in the shell (its unsafe mode
# opens Eval on the test desktop), after gnome_enter; the value as JSON.
gnome_eval() {
  local out
  out="$(gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.gnome.Shell.Eval "$1")" || return 1
  case "$out" in "(true, "*) ;; *) return 1 ;; esac
  out="${out#"(true, '"}"
  printf '%s\n' "${out%"')"}"
}

# The focused window's WM class and title ("class|title"; empty with none).
gnome_focused_window() {
  gnome_eval "(w => w ? w.get_wm_class() + '|' + w.get_title() : '')(global.display.focus_window)" | tr -d '"'
}

# The windows the shell shows ("class|title|focused", as JSON) and whether
# its overview is up: for the failure messages.
gnome_windows() {
  gnome_eval "JSON.stringify({overview: Main.overview.visible, windows: global.get_window_actors().map(a => \
    [a.meta_window.get_wm_class(), a.meta_window.get_title(), a.meta_window.has_focus()].join('|'))})"
}
