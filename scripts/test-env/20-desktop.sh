# Starts a private X display with a window manager and a D-Bus session bus
# for the tests that need a desktop (ctest label `gui`). Sourced by
# scripts/run-tests (inside $TEST_ENV_DIR, with its clean-up appended to
# TEST_ENV_CLEANUP), or by hand: `. scripts/test-env/20-desktop.sh`.
#
#   Xvfb       on the first free display number, 1280x800, 24-bit colour
#   openbox    the window manager (EWMH: _NET_ACTIVE_WINDOW, window states)
#   dbus       a session bus of its own (tray, file manager, accessibility)
#
# Each is waited for by its own signal: Xvfb writes its display number when it
# accepts connections, openbox runs its start-up command once it manages the
# screen, dbus-daemon prints its address once it listens.
#
# Exports DISPLAY, DBUS_SESSION_BUS_ADDRESS, PARLAVO_TEST_DISPLAY=1 and
# PARLAVO_TEST_DESKTOP_DIR, and registers its own clean-up.

parlavo_desktop_dir="$(mktemp -d "${TEST_ENV_DIR:-${TMPDIR:-/tmp}}/desktop.XXXXXX")"
parlavo_desktop_pids=()

# shellcheck source=../lib/test-session.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/test-session.sh"

parlavo_desktop_cleanup() {
  test_session_stop "${parlavo_desktop_pids[@]}"
  rm -rf "$parlavo_desktop_dir"
}

test_env_on_exit parlavo_desktop_cleanup

# A FIFO opened for reading and writing never blocks the opener, and `read -t`
# bounds the wait for the line a starting program writes into it.
parlavo_desktop_fifo() {
  rm -f "$parlavo_desktop_dir/ready"
  mkfifo "$parlavo_desktop_dir/ready"
}

parlavo_desktop_fail() {
  echo "test-env: $1 (logs in $parlavo_desktop_dir)" >&2
  return 1
}

# 1. The X server. -displayfd picks a free display number and writes it once
#    the server accepts connections.
parlavo_desktop_fifo
exec {parlavo_desktop_fd}<>"$parlavo_desktop_dir/ready"
Xvfb -displayfd "$parlavo_desktop_fd" -screen 0 1280x800x24 -nolisten tcp -noreset \
  >"$parlavo_desktop_dir/xvfb.log" 2>&1 &
parlavo_desktop_pids+=($!)
parlavo_desktop_display=""
read -r -t 20 -u "$parlavo_desktop_fd" parlavo_desktop_display || true
exec {parlavo_desktop_fd}<&-
[ -n "$parlavo_desktop_display" ] || { parlavo_desktop_fail "Xvfb did not start"; return 1; }
export DISPLAY=":$parlavo_desktop_display"

# 2. The session bus; with --fork the address is printed once it listens.
parlavo_desktop_bus="$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 \
  2>"$parlavo_desktop_dir/dbus.log")" || { parlavo_desktop_fail "the session bus did not start"; return 1; }
{
  read -r parlavo_desktop_bus_address
  read -r parlavo_desktop_bus_pid
} <<<"$parlavo_desktop_bus"
parlavo_desktop_pids+=("$parlavo_desktop_bus_pid")
export DBUS_SESSION_BUS_ADDRESS="$parlavo_desktop_bus_address"

# 3. The window manager: its start-up command runs once it manages the screen.
parlavo_desktop_fifo
exec {parlavo_desktop_fd}<>"$parlavo_desktop_dir/ready"
openbox --sm-disable --startup "sh -c 'echo managing >\"$parlavo_desktop_dir/ready\"'" \
  >"$parlavo_desktop_dir/openbox.log" 2>&1 &
parlavo_desktop_pids+=($!)
parlavo_desktop_wm=""
read -r -t 20 -u "$parlavo_desktop_fd" parlavo_desktop_wm || true
exec {parlavo_desktop_fd}<&-
[ "$parlavo_desktop_wm" = managing ] || { parlavo_desktop_fail "openbox did not start"; return 1; }

export PARLAVO_TEST_DESKTOP_DIR="$parlavo_desktop_dir"
export PARLAVO_TEST_DISPLAY=1
