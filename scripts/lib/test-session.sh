# shellcheck shell=bash
# What the Wayland test desktops of scripts/test-env (40-kwin.sh, 45-sway.sh,
# 50-gnome.sh) each start beside their compositor: a private session bus,
# the accessibility bus announced on it, and a Secret Service with an
# unlocked default collection; and the clean-up every service of
# scripts/test-env shares (test_session_stop). Sourced by them.

# The processes named on the bus `$1` as owners of the names after it.
test_session_owners() {
  local bus="$1" name pid
  shift
  for name in "$@"; do
    pid="$(gdbus call --address "$bus" --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null |
      sed -nE 's/.*uint32 ([0-9]+).*/\1/p')"
    [ -n "$pid" ] && echo "$pid"
  done
  return 0
}

# Ends the processes given, the last started first, and waits until each is
# gone (they write into the desktop's folder until then).
test_session_stop() {
  local pids=("$@") i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    [ -n "${pids[$i]}" ] && kill "${pids[$i]}" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    [ -n "$pid" ] || continue
    timeout 10 tail --pid="$pid" -s 0.05 -f /dev/null 2>/dev/null || true
  done
}

# The configuration of a private bus of type $1 (session or system)
# listening on the socket $2, whose services are those of the folder $3
# (none when empty).
test_session_bus_config() {
  cat <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>$1</type>
  <listen>unix:path=$2</listen>
  <auth>EXTERNAL</auth>
EOF
  [ -n "$3" ] && echo "  <servicedir>$3</servicedir>"
  cat <<EOF
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
}

# Starts a private session bus listening on the socket $2, whose services
# are those of the folder $3 (none when empty), under the environment of the
# array named $1, its log in $4. Sets test_session_bus_address and
# test_session_bus_pid.
test_session_bus() {
  local -n test_session_env="$1"
  local socket="$2" services="$3" log="$4" conf="$2.conf" started
  test_session_bus_config session "$socket" "$services" >"$conf"
  started="$("${test_session_env[@]}" dbus-daemon --config-file="$conf" --fork --nopidfile --print-address=1 \
    --print-pid=1 2>"$log")" || return 1
  {
    read -r test_session_bus_address
    read -r test_session_bus_pid
  } <<<"$started"
}

# Starts the accessibility bus under the environment of the array named $1
# (its session bus the private one at $2), its log in $3; waits until it is
# announced. Sets test_session_atspi_pid.
test_session_atspi() {
  local -n test_session_env="$1"
  local bus="$2" log="$3" launcher="" candidate
  for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
    [ -x "$candidate" ] && { launcher="$candidate"; break; }
  done
  [ -n "$launcher" ] || { echo "at-spi-bus-launcher not found (package at-spi2-core)" >&2; return 1; }
  "${test_session_env[@]}" "$launcher" --launch-immediately >"$log" 2>&1 &
  test_session_atspi_pid=$!
  gdbus wait --address "$bus" --timeout 20 org.a11y.Bus || { echo "the accessibility bus did not appear" >&2; return 1; }
}

# Starts gnome-keyring's Secret Service on the bus $1, in a throw-away HOME
# below the folder $2: --unlock creates the login keyring with the test
# password read from stdin, --start then brings up its Secret Service.
test_session_keyring() {
  local bus="$1" dir="$2"
  mkdir -p -m 700 "$dir/home" "$dir/runtime"
  (
    export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" DBUS_SESSION_BUS_ADDRESS="$bus"
    unset XDG_DATA_HOME GNOME_KEYRING_CONTROL DISPLAY WAYLAND_DISPLAY
    printf 'parlavo-test' | gnome-keyring-daemon --daemonize --unlock >/dev/null 2>>"$dir/keyring.log" &&
      gnome-keyring-daemon --start --components=secrets >/dev/null 2>>"$dir/keyring.log"
  ) || { echo "gnome-keyring did not start" >&2; return 1; }
  gdbus wait --address "$bus" --timeout 20 org.freedesktop.secrets ||
    { echo "the Secret Service did not appear on the private bus" >&2; return 1; }
}

# Registers the clean-up `$1` of a service. Inside scripts/run-tests it joins
# TEST_ENV_CLEANUP, which the run's own trap works through; sourced by hand,
# the first service starts that list and one EXIT trap for all of them, so
# that a shell which sourced several services ends every one, the last
# started first, rather than only the last whose trap it kept.
test_env_on_exit() {
  if ! declare -p TEST_ENV_CLEANUP >/dev/null 2>&1; then
    TEST_ENV_CLEANUP=()
    trap 'for ((test_env_i = ${#TEST_ENV_CLEANUP[@]} - 1; test_env_i >= 0; test_env_i--)); do eval "${TEST_ENV_CLEANUP[$test_env_i]}" || true; done' EXIT
  fi
  TEST_ENV_CLEANUP+=("$1")
}
