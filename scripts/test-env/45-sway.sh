# Starts a headless sway desktop for the tests that run on a wlroots
# compositor, beside the X11 and KWin desktops and apart from them. Sourced
# by scripts/run-tests (inside $TEST_ENV_DIR, with its clean-up appended to
# TEST_ENV_CLEANUP), or by hand: `. scripts/test-env/45-sway.sh`.
#
#   sway       headless (pixman renderer, no input devices, no XWayland) as
#              the unprivileged account parlavo-sway that scripts/setup
#              creates: sway refuses to run as root. Its runtime folder is
#              that account's; the tests' clients (root) reach its sockets.
#   dbus       a private session bus for the clients, whose only
#              activatable service is the settings service dconf, which
#              keeps the session's accessibility switch (in the clients'
#              HOME) as on a user's session
#   at-spi     the accessibility bus, announced on the private bus
#   keyring    gnome-keyring's Secret Service with an unlocked default
#              collection, on the private bus
#
# sway's configuration binds the dictation keys as a user's would
# (Ctrl+Space on press, the same on release inside the "parlavo" mode, Esc
# there for cancel), but a command sway runs is the sway account's, and
# Parlavo's single-instance socket takes only its own user's peers: so the
# bound `parlavo` is a stand-in that appends its arguments, one line per
# call, to $PARLAVO_TEST_SWAY_DIR/cli.log, and a test runs each line with
# the real program (tests/support/sway.sh).
#
# sway signals that it runs by the command its configuration ends with,
# which writes its IPC socket into a pipe; the bus prints its address, the
# launcher owns org.a11y.Bus, the keyring org.freedesktop.secrets.
#
# Exports PARLAVO_TEST_SWAY=1, PARLAVO_TEST_SWAY_DIR,
# PARLAVO_TEST_SWAY_RUNTIME_DIR, PARLAVO_TEST_SWAY_WAYLAND_DISPLAY (the
# socket's absolute path), PARLAVO_TEST_SWAY_SOCK (the IPC socket) and
# PARLAVO_TEST_SWAY_BUS, and registers its own clean-up.

# shellcheck source=../lib/test-session.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/test-session.sh"

parlavo_sway_user=parlavo-sway
parlavo_sway_dir="$(mktemp -d /tmp/parlavo-sway.XXXXXX)"
parlavo_sway_pids=()
chmod 755 "$parlavo_sway_dir"

parlavo_sway_cleanup() {
  local pid
  # The keyring and dconf are not children of this shell: the bus names
  # their processes.
  if [ -n "${PARLAVO_TEST_SWAY_BUS:-}" ]; then
    for pid in $(test_session_owners "$PARLAVO_TEST_SWAY_BUS" org.freedesktop.secrets ca.desrt.dconf); do
      parlavo_sway_pids+=("$pid")
    done
  fi
  test_session_stop "${parlavo_sway_pids[@]}"
  rm -rf "$parlavo_sway_dir"
}

if declare -p TEST_ENV_CLEANUP >/dev/null 2>&1; then
  TEST_ENV_CLEANUP+=(parlavo_sway_cleanup)
else
  trap parlavo_sway_cleanup EXIT
fi

parlavo_sway_fail() {
  echo "test-env: $1 (logs in $parlavo_sway_dir)" >&2
  return 1
}

command -v sway >/dev/null || { parlavo_sway_fail "sway not found (package sway)"; return 1; }
getent passwd "$parlavo_sway_user" >/dev/null ||
  { parlavo_sway_fail "no account $parlavo_sway_user (run scripts/setup)"; return 1; }

# 1. The sway account's folders, and the stand-in for the bound command.
mkdir -p -m 700 "$parlavo_sway_dir/runtime" "$parlavo_sway_dir/home"
chown "$parlavo_sway_user:" "$parlavo_sway_dir/runtime" "$parlavo_sway_dir/home"
: >"$parlavo_sway_dir/cli.log"
chown "$parlavo_sway_user:" "$parlavo_sway_dir/cli.log"
cat >"$parlavo_sway_dir/parlavo" <<EOF2
#!/bin/sh
echo "\$*" >>"$parlavo_sway_dir/cli.log"
EOF2
chmod 755 "$parlavo_sway_dir/parlavo"
mkfifo -m 622 "$parlavo_sway_dir/ready"
chown "$parlavo_sway_user:" "$parlavo_sway_dir/ready"

cat >"$parlavo_sway_dir/config" <<EOF
output HEADLESS-1 resolution 1024x768
xwayland disable
focus_follows_mouse no
default_border none

bindsym --no-repeat Ctrl+space exec $parlavo_sway_dir/parlavo --toggle-transcription; mode parlavo
bindsym --no-repeat --release Ctrl+space exec $parlavo_sway_dir/parlavo --toggle-transcription; mode default
mode parlavo {
    bindsym Escape exec $parlavo_sway_dir/parlavo --cancel; mode default
    bindsym Ctrl+Escape exec $parlavo_sway_dir/parlavo --cancel; mode default
}

exec echo "\$SWAYSOCK" >"$parlavo_sway_dir/ready"
EOF
chmod 644 "$parlavo_sway_dir/config"

# 2. sway.
exec {parlavo_sway_fd}<>"$parlavo_sway_dir/ready"
setpriv --reuid="$parlavo_sway_user" --regid="$parlavo_sway_user" --clear-groups \
  env -i PATH=/usr/bin:/bin HOME="$parlavo_sway_dir/home" XDG_RUNTIME_DIR="$parlavo_sway_dir/runtime" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman XDG_CURRENT_DESKTOP=sway \
  sway -c "$parlavo_sway_dir/config" >"$parlavo_sway_dir/sway.log" 2>&1 &
parlavo_sway_pids+=($!)
parlavo_sway_sock=""
read -r -t 60 -u "$parlavo_sway_fd" parlavo_sway_sock || true
exec {parlavo_sway_fd}<&-
[ -S "$parlavo_sway_sock" ] || { parlavo_sway_fail "sway did not start"; return 1; }
parlavo_sway_socket=""
for parlavo_sway_candidate in "$parlavo_sway_dir"/runtime/wayland-[0-9]*; do
  [ -S "$parlavo_sway_candidate" ] && { parlavo_sway_socket="${parlavo_sway_candidate##*/}"; break; }
done
[ -n "$parlavo_sway_socket" ] || { parlavo_sway_fail "sway made no Wayland socket"; return 1; }
export PARLAVO_TEST_SWAY_DIR="$parlavo_sway_dir"
export PARLAVO_TEST_SWAY_RUNTIME_DIR="$parlavo_sway_dir/runtime"
export PARLAVO_TEST_SWAY_WAYLAND_DISPLAY="$parlavo_sway_dir/runtime/$parlavo_sway_socket"
export PARLAVO_TEST_SWAY_SOCK="$parlavo_sway_sock"

# 3. The clients' private bus, with dconf to start.
mkdir -p -m 700 "$parlavo_sway_dir/clients"
mkdir -p "$parlavo_sway_dir/services"
[ -f /usr/share/dbus-1/services/ca.desrt.dconf.service ] ||
  { parlavo_sway_fail "no D-Bus service file for dconf (package dconf-service)"; return 1; }
cp /usr/share/dbus-1/services/ca.desrt.dconf.service "$parlavo_sway_dir/services/"
parlavo_sway_env=(
  env -u DISPLAY -u SESSION_MANAGER HOME="$parlavo_sway_dir/clients"
  XDG_RUNTIME_DIR="$parlavo_sway_dir/runtime" WAYLAND_DISPLAY="$PARLAVO_TEST_SWAY_WAYLAND_DISPLAY"
  XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland SWAYSOCK="$parlavo_sway_sock"
  DBUS_SESSION_BUS_ADDRESS="unix:path=$parlavo_sway_dir/bus"
)
test_session_bus parlavo_sway_env "$parlavo_sway_dir/bus" "$parlavo_sway_dir/services" "$parlavo_sway_dir/dbus.log" ||
  { parlavo_sway_fail "the private session bus did not start"; return 1; }
parlavo_sway_pids+=("$test_session_bus_pid")
export PARLAVO_TEST_SWAY_BUS="$test_session_bus_address"

# 4. The accessibility bus, and 5. the Secret Service.
test_session_atspi parlavo_sway_env "$PARLAVO_TEST_SWAY_BUS" "$parlavo_sway_dir/atspi.log" ||
  { parlavo_sway_fail "no accessibility bus"; return 1; }
parlavo_sway_pids+=("$test_session_atspi_pid")
test_session_keyring "$PARLAVO_TEST_SWAY_BUS" "$parlavo_sway_dir/keyring" ||
  { parlavo_sway_fail "no Secret Service"; return 1; }

export PARLAVO_TEST_SWAY=1
