# Starts gnome-keyring's Secret Service for the credential-store tests, with an
# unlocked default collection, and exports what they need. Sourced by
# scripts/run-tests (inside $TEST_ENV_DIR, with its clean-up appended to
# TEST_ENV_CLEANUP), or by hand: `. scripts/test-env/30-keyring.sh`.
#
# Uses the session bus an earlier script exported in DBUS_SESSION_BUS_ADDRESS;
# without one, or when that bus already has a Secret Service, it starts a
# private bus. The keyring lives in a throw-away HOME
# of its own, so nothing of the user's keyrings is touched.
#
# Exports DBUS_SESSION_BUS_ADDRESS (when it started the bus),
# PARLAVO_TEST_KEYRING=1 and PARLAVO_TEST_KEYRING_DIR, and registers its own
# clean-up.

parlavo_keyring_dir="$(mktemp -d "${TEST_ENV_DIR:-${TMPDIR:-/tmp}}/keyring.XXXXXX")"
mkdir -p -m 700 "$parlavo_keyring_dir/home" "$parlavo_keyring_dir/runtime"
parlavo_keyring_pids=()

# shellcheck source=../lib/test-session.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/test-session.sh"

parlavo_keyring_cleanup() {
  test_session_stop "${parlavo_keyring_pids[@]}"
  rm -rf "$parlavo_keyring_dir"
}

test_env_on_exit parlavo_keyring_cleanup

# A bus where somebody already serves secrets (a developer's desktop) is left
# alone: the tests get a private one instead.
parlavo_bus_usable() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || return 1
  local owned
  owned="$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null)" || return 1
  [ "$owned" = "(false,)" ]
}
if ! parlavo_bus_usable; then
  parlavo_bus_info="$(dbus-daemon --session --fork --print-address=1 --print-pid=1)" ||
    { echo "test-env: no session bus could be started" >&2; return 1; }
  DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p <<<"$parlavo_bus_info")"
  parlavo_keyring_pids+=("$(sed -n 2p <<<"$parlavo_bus_info")")
  export DBUS_SESSION_BUS_ADDRESS
fi

# --unlock creates the login keyring (the default collection) with the test
# password read from stdin; --start then brings up its Secret Service.
parlavo_keyring_env="$(
  export HOME="$parlavo_keyring_dir/home" XDG_RUNTIME_DIR="$parlavo_keyring_dir/runtime"
  unset XDG_DATA_HOME GNOME_KEYRING_CONTROL
  printf 'parlavo-test' | gnome-keyring-daemon --daemonize --unlock 2>>"$parlavo_keyring_dir/keyring.log" &&
    gnome-keyring-daemon --start --components=secrets 2>>"$parlavo_keyring_dir/keyring.log"
)" || { echo "test-env: gnome-keyring did not start (see $parlavo_keyring_dir/keyring.log)" >&2; return 1; }
: "$parlavo_keyring_env"

gdbus wait --session --timeout 20 org.freedesktop.secrets ||
  { echo "test-env: the Secret Service did not appear on the session bus" >&2; return 1; }
# The daemon is the process that owns the name; the bus tells its id.
parlavo_keyring_pids+=("$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets | sed -E 's/.*uint32 ([0-9]+).*/\1/')")

export PARLAVO_TEST_KEYRING=1
export PARLAVO_TEST_KEYRING_DIR="$parlavo_keyring_dir"
