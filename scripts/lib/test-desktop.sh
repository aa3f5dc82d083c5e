# shellcheck shell=bash
# The services every headless Wayland test desktop (scripts/test-env/40-kwin.sh,
# 50-gnome.sh) starts on its private session bus once its compositor runs.
# Each function waits for the service's name on the bus; on a fault it
# returns 1 with the reason in parlavo_desktop_error.
#
#   parlavo_desktop_atspi DIR BUS ENV PIDS [VAR=VALUE...]
#       the accessibility bus (at-spi-bus-launcher), run under the command
#       prefix in the array named ENV plus the assignments given; its pid
#       is added to the array named PIDS; its log is DIR/atspi.log
#   parlavo_desktop_keyring DIR BUS
#       gnome-keyring's Secret Service in a throw-away HOME below DIR:
#       --unlock creates the login keyring with the test password read
#       from stdin, --start then brings up its Secret Service

parlavo_desktop_error=""

parlavo_desktop_atspi() {
  local dir="$1" bus="$2" launcher="" candidate
  local -n parlavo_desktop_run_env="$3" parlavo_desktop_run_pids="$4"
  shift 4
  for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
    [ -x "$candidate" ] && { launcher="$candidate"; break; }
  done
  [ -n "$launcher" ] || { parlavo_desktop_error="at-spi-bus-launcher not found (package at-spi2-core)"; return 1; }
  "${parlavo_desktop_run_env[@]}" "$@" "$launcher" --launch-immediately >"$dir/atspi.log" 2>&1 &
  parlavo_desktop_run_pids+=($!)
  gdbus wait --address "$bus" --timeout 20 org.a11y.Bus ||
    { parlavo_desktop_error="the accessibility bus did not appear"; return 1; }
}

parlavo_desktop_keyring() {
  local dir="$1" bus="$2"
  mkdir -p -m 700 "$dir/keyring/home" "$dir/keyring/runtime"
  (
    export HOME="$dir/keyring/home" XDG_RUNTIME_DIR="$dir/keyring/runtime"
    export DBUS_SESSION_BUS_ADDRESS="$bus"
    unset XDG_DATA_HOME GNOME_KEYRING_CONTROL DISPLAY
    printf 'parlavo-test' | gnome-keyring-daemon --daemonize --unlock >/dev/null 2>>"$dir/keyring.log" &&
      gnome-keyring-daemon --start --components=secrets >/dev/null 2>>"$dir/keyring.log"
  ) || { parlavo_desktop_error="gnome-keyring did not start"; return 1; }
  gdbus wait --address "$bus" --timeout 20 org.freedesktop.secrets ||
    { parlavo_desktop_error="the Secret Service did not appear on the private bus"; return 1; }
}
