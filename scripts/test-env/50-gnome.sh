# Starts a headless GNOME Shell 43 desktop for the tests that run on
# Wayland, beside the X11 desktop of 20-desktop.sh and the KWin one of
# 40-kwin.sh and apart from both. Sourced by scripts/run-tests (inside
# $TEST_ENV_DIR, with its clean-up appended to TEST_ENV_CLEANUP), or by hand:
# `. scripts/test-env/50-gnome.sh`.
#
#   runtime    an XDG_RUNTIME_DIR of its own, holding the Wayland socket
#   system     a private system bus: GNOME Shell stops at start-up without
#              one, and the machine's own must not see the test desktop
#   dbus       a private session bus whose only activatable services are the
#              desktop portal and GNOME's back end (XDG_DESKTOP_PORTAL_DIR
#              holds gnome.portal only)
#   shell      gnome-shell --headless with XWayland, which takes the first
#              free X display numbers (a public one for the clients, a
#              private one for its own services); Mutter's remote desktop
#              and the shell's dialogs live in it
#   at-spi     the accessibility bus, announced on the private bus
#   keyring    gnome-keyring's Secret Service with an unlocked default
#              collection, on the private bus
#
# The environment of the caller stays the X11 desktop's: a test enters this
# desktop with the PARLAVO_TEST_GNOME_* values (tests/support/gnome.sh does
# it for scripts).
#
# The shell runs in its unsafe mode, which opens org.gnome.Shell.Eval: the
# tests read from it which window has the focus. The program under test
# uses no interface of the shell's, so what passes here works on a user's
# desktop too.
#
# The headless seat has a keyboard only while a remote-desktop session of
# Mutter's exists: the tests' own keys (gnome-keys) open one, and so does
# the portal's session of the program under test.
#
# Each step is waited for by its own signal: dbus-daemon prints its address
# once it listens, GNOME Shell notifies its start-up's end (its Wayland and
# XWayland servers accept clients then, and the X display it took is in its
# log), the launcher owns org.a11y.Bus, the keyring owns
# org.freedesktop.secrets.
#
# Exports PARLAVO_TEST_GNOME=1, PARLAVO_TEST_GNOME_DIR,
# PARLAVO_TEST_GNOME_RUNTIME_DIR, PARLAVO_TEST_GNOME_WAYLAND_DISPLAY (the
# socket's absolute path), PARLAVO_TEST_GNOME_X11_DISPLAY (XWayland),
# PARLAVO_TEST_GNOME_BUS (the private session bus's address),
# PARLAVO_TEST_GNOME_SYSTEM_BUS and PARLAVO_TEST_GNOME_PORTAL_DIR, and
# registers its own clean-up. The portals and gnome-keyring-daemon are not
# children of this shell: the clean-up asks the bus for their processes.

# shellcheck source=../lib/test-session.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/test-session.sh"

parlavo_gnome_dir="$(mktemp -d "${TEST_ENV_DIR:-${TMPDIR:-/tmp}}/gnome.XXXXXX")"
parlavo_gnome_pids=()
parlavo_gnome_displays=()
mkdir -p -m 700 "$parlavo_gnome_dir/runtime" "$parlavo_gnome_dir/home"
mkdir -p "$parlavo_gnome_dir/services" "$parlavo_gnome_dir/portals"

parlavo_gnome_cleanup() {
  local i name pid number
  if [ -n "${PARLAVO_TEST_GNOME_BUS:-}" ]; then
    for name in org.freedesktop.portal.Desktop org.freedesktop.impl.portal.desktop.gnome \
      org.freedesktop.impl.portal.PermissionStore org.freedesktop.secrets; do
      pid="$(gdbus call --address "$PARLAVO_TEST_GNOME_BUS" --dest org.freedesktop.DBus \
        --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" \
        2>/dev/null | sed -nE 's/.*uint32 ([0-9]+).*/\1/p')"
      [ -n "$pid" ] && parlavo_gnome_pids+=("$pid")
    done
  fi
  for ((i = ${#parlavo_gnome_pids[@]} - 1; i >= 0; i--)); do
    kill "${parlavo_gnome_pids[$i]}" 2>/dev/null || true
  done
  # A shell that hangs does not end on SIGTERM.
  for pid in "${parlavo_gnome_pids[@]}"; do
    timeout 10 tail --pid="$pid" -s 0.05 -f /dev/null 2>/dev/null || kill -9 "$pid" 2>/dev/null || true
  done
  # XWayland's lock files and sockets outlive the shell; the display
  # numbers are free again only without them.
  for number in "${parlavo_gnome_displays[@]}"; do
    [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] || continue
    pid="$(tr -d ' ' <"/tmp/.X$number-lock" 2>/dev/null || true)"
    if [ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null; then
      rm -f "/tmp/.X$number-lock" "/tmp/.X11-unix/X$number"
    fi
  done
  rm -rf "$parlavo_gnome_dir"
}

test_env_on_exit parlavo_gnome_cleanup

parlavo_gnome_fail() {
  echo "test-env: $1 (logs in $parlavo_gnome_dir)" >&2
  return 1
}

# 1. The portal's service files: where scripts/setup diverted them (kept off
#    every other session bus), else where Debian puts them.
for parlavo_gnome_service in org.freedesktop.portal.Desktop org.freedesktop.impl.portal.desktop.gnome \
  org.freedesktop.impl.portal.PermissionStore; do
  for parlavo_gnome_candidate in /usr/share/parlavo-test-desktop/dbus-1/services /usr/share/dbus-1/services; do
    if [ -f "$parlavo_gnome_candidate/$parlavo_gnome_service.service" ]; then
      cp "$parlavo_gnome_candidate/$parlavo_gnome_service.service" "$parlavo_gnome_dir/services/"
      break
    fi
  done
  [ -f "$parlavo_gnome_dir/services/$parlavo_gnome_service.service" ] ||
    { parlavo_gnome_fail "no D-Bus service file for $parlavo_gnome_service (package xdg-desktop-portal-gnome)"; return 1; }
done
[ -f /usr/share/xdg-desktop-portal/portals/gnome.portal ] ||
  { parlavo_gnome_fail "gnome.portal not found (package xdg-desktop-portal-gnome)"; return 1; }
cp /usr/share/xdg-desktop-portal/portals/gnome.portal "$parlavo_gnome_dir/portals/"

# The shell's session mode: a user's, without the overview. A user's
# session starts in the overview, where a new window gets no keyboard focus
# until the user opens one; headless, the start-up's overview can also stay
# stuck on the screen (its keyboard grab fails, and its hide ends in an
# error half way).
mkdir -p "$parlavo_gnome_dir/data/gnome-shell/modes"
printf '{"parentMode": "user", "hasOverview": false}\n' >"$parlavo_gnome_dir/data/gnome-shell/modes/parlavo-test.json"

test_session_bus_config system "$parlavo_gnome_dir/system_bus" "" >"$parlavo_gnome_dir/system.conf"
test_session_bus_config session "$parlavo_gnome_dir/runtime/bus" "$parlavo_gnome_dir/services" \
  >"$parlavo_gnome_dir/bus.conf"

# What the buses, the shell and every service the bus starts run under. The
# portals the shell asks for at its start find its Wayland socket by name.
parlavo_gnome_env=(
  env -u DISPLAY -u WAYLAND_DISPLAY -u SESSION_MANAGER
  XDG_RUNTIME_DIR="$parlavo_gnome_dir/runtime" HOME="$parlavo_gnome_dir/home"
  XDG_CONFIG_HOME="$parlavo_gnome_dir/home/.config" XDG_DATA_HOME="$parlavo_gnome_dir/home/.local/share"
  XDG_CACHE_HOME="$parlavo_gnome_dir/home/.cache" XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland
  XDG_SESSION_DESKTOP=gnome GSETTINGS_BACKEND=memory XDG_DESKTOP_PORTAL_DIR="$parlavo_gnome_dir/portals"
  DBUS_SESSION_BUS_ADDRESS="unix:path=$parlavo_gnome_dir/runtime/bus"
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$parlavo_gnome_dir/system_bus"
)

# 2. The private buses.
# Prints the bus's address and pid, one a line.
parlavo_gnome_start_bus() {
  "${parlavo_gnome_env[@]}" WAYLAND_DISPLAY=wayland-gnome dbus-daemon --config-file="$1" --fork \
    --nopidfile --print-address=1 --print-pid=1 2>>"$parlavo_gnome_dir/dbus.log"
}
parlavo_gnome_bus="$(parlavo_gnome_start_bus "$parlavo_gnome_dir/system.conf")" ||
  { parlavo_gnome_fail "the private system bus did not start"; return 1; }
{ read -r PARLAVO_TEST_GNOME_SYSTEM_BUS; read -r parlavo_gnome_bus_pid; } <<<"$parlavo_gnome_bus"
parlavo_gnome_pids+=("$parlavo_gnome_bus_pid")
parlavo_gnome_bus="$(parlavo_gnome_start_bus "$parlavo_gnome_dir/bus.conf")" ||
  { parlavo_gnome_fail "the private session bus did not start"; return 1; }
{ read -r PARLAVO_TEST_GNOME_BUS; read -r parlavo_gnome_bus_pid; } <<<"$parlavo_gnome_bus"
parlavo_gnome_pids+=("$parlavo_gnome_bus_pid")
export PARLAVO_TEST_GNOME_SYSTEM_BUS PARLAVO_TEST_GNOME_BUS

# 3. GNOME Shell with XWayland. It tells the service manager's socket
#    (NOTIFY_SOCKET) once its start-up is complete: a listener of ours
#    stands in for it.
command -v gnome-shell >/dev/null || { parlavo_gnome_fail "gnome-shell not found (package gnome-shell)"; return 1; }
rm -f "$parlavo_gnome_dir/ready"
mkfifo "$parlavo_gnome_dir/ready"
exec {parlavo_gnome_fd}<>"$parlavo_gnome_dir/ready"
python3 -c '
import socket, sys
listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
listener.bind(sys.argv[1])
print("listening", flush=True)
listener.settimeout(120)
try:
    while b"READY=1" not in listener.recv(4096):
        pass
    print("ready", flush=True)
except OSError:
    print("never", flush=True)
' "$parlavo_gnome_dir/notify" >"$parlavo_gnome_dir/ready" &
parlavo_gnome_pids+=($!)
parlavo_gnome_ready=""
read -r -t 10 -u "$parlavo_gnome_fd" parlavo_gnome_ready || true
[ "$parlavo_gnome_ready" = listening ] || { exec {parlavo_gnome_fd}<&-; parlavo_gnome_fail "no start-up listener"; return 1; }
"${parlavo_gnome_env[@]}" NOTIFY_SOCKET="$parlavo_gnome_dir/notify" \
  XDG_DATA_DIRS="$parlavo_gnome_dir/data:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" gnome-shell --headless \
  --wayland --wayland-display=wayland-gnome --virtual-monitor 1024x768 --unsafe-mode --mode=parlavo-test >"$parlavo_gnome_dir/shell.log" 2>&1 &
parlavo_gnome_pids+=($!)
parlavo_gnome_ready=""
read -r -t 90 -u "$parlavo_gnome_fd" parlavo_gnome_ready || true
exec {parlavo_gnome_fd}<&-
[ "$parlavo_gnome_ready" = ready ] || { parlavo_gnome_fail "GNOME Shell did not start"; return 1; }
parlavo_gnome_line="$(grep -m 1 'Using public X11 display' "$parlavo_gnome_dir/shell.log")"
parlavo_gnome_displays=($(sed -nE 's/.*display :([0-9]+), \(using :([0-9]+) .*/\1 \2/p' <<<"$parlavo_gnome_line"))
[ "${#parlavo_gnome_displays[@]}" = 2 ] || { parlavo_gnome_fail "GNOME Shell started no XWayland"; return 1; }
gdbus wait --address "$PARLAVO_TEST_GNOME_BUS" --timeout 20 org.gnome.Mutter.RemoteDesktop ||
  { parlavo_gnome_fail "Mutter's remote desktop did not appear"; return 1; }
export PARLAVO_TEST_GNOME_X11_DISPLAY=":${parlavo_gnome_displays[0]}"
export PARLAVO_TEST_GNOME_RUNTIME_DIR="$parlavo_gnome_dir/runtime"
export PARLAVO_TEST_GNOME_WAYLAND_DISPLAY="$parlavo_gnome_dir/runtime/wayland-gnome"
export PARLAVO_TEST_GNOME_PORTAL_DIR="$parlavo_gnome_dir/portals"
export PARLAVO_TEST_GNOME_DIR="$parlavo_gnome_dir"

gdbus call --address "$PARLAVO_TEST_GNOME_BUS" --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.UpdateActivationEnvironment \
  "{'WAYLAND_DISPLAY': 'wayland-gnome', 'DISPLAY': '$PARLAVO_TEST_GNOME_X11_DISPLAY'}" >/dev/null ||
  { parlavo_gnome_fail "the private bus took no activation environment"; return 1; }

# 4. The accessibility bus, for the field probe of native Wayland clients.
# XWayland admits the clients that show Mutter's authority file.
parlavo_gnome_xauth="$(find "$parlavo_gnome_dir/runtime" -maxdepth 1 -name '.mutter-Xwaylandauth.*' | head -n 1)"
parlavo_gnome_atspi_env=("${parlavo_gnome_env[@]}" DISPLAY="$PARLAVO_TEST_GNOME_X11_DISPLAY"
  XAUTHORITY="$parlavo_gnome_xauth")
test_session_atspi parlavo_gnome_atspi_env "$PARLAVO_TEST_GNOME_BUS" "$parlavo_gnome_dir/atspi.log" ||
  { parlavo_gnome_fail "no accessibility bus"; return 1; }
parlavo_gnome_pids+=("$test_session_atspi_pid")

# 5. The Secret Service, in a throw-away HOME of its own.
test_session_keyring "$PARLAVO_TEST_GNOME_BUS" "$parlavo_gnome_dir/keyring" ||
  { parlavo_gnome_fail "no Secret Service"; return 1; }

export PARLAVO_TEST_GNOME=1
