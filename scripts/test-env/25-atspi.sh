# Starts the accessibility bus on the session bus that 20-desktop.sh started,
# so that GTK applications under test (tests/support/fieldapp) are visible to
# AT-SPI clients. Sourced by scripts/run-tests (inside $TEST_ENV_DIR, with its
# clean-up appended to TEST_ENV_CLEANUP), or by hand after 20-desktop.sh:
# `. scripts/test-env/25-atspi.sh`.
#
#   at-spi-bus-launcher  owns org.a11y.Bus on the session bus once it runs; it
#                        starts the accessibility bus (its own dbus-daemon)
#   at-spi2-registryd    activated on the accessibility bus
#
# The launcher is waited for by its bus name, and the registry by its name on
# the accessibility bus. The accessibility bus ends with the launcher, and the
# registry with that bus.
#
# Exports PARLAVO_TEST_ATSPI=1 and registers its own clean-up.

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "test-env: the accessibility bus needs the session bus of 20-desktop.sh" >&2
  return 1
fi

parlavo_atspi_dir="$(mktemp -d "${TEST_ENV_DIR:-${TMPDIR:-/tmp}}/atspi.XXXXXX")"
parlavo_atspi_pids=()

# shellcheck source=../lib/test-session.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/test-session.sh"

parlavo_atspi_cleanup() {
  test_session_stop "${parlavo_atspi_pids[@]}"
  rm -rf "$parlavo_atspi_dir"
}

test_env_on_exit parlavo_atspi_cleanup

parlavo_atspi_launcher=""
for parlavo_atspi_candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  [ -x "$parlavo_atspi_candidate" ] && { parlavo_atspi_launcher="$parlavo_atspi_candidate"; break; }
done
[ -n "$parlavo_atspi_launcher" ] ||
  { echo "test-env: at-spi-bus-launcher not found (package at-spi2-core)" >&2; return 1; }

# --launch-immediately starts the accessibility bus and the registry at once
# instead of at the first client's request.
"$parlavo_atspi_launcher" --launch-immediately >"$parlavo_atspi_dir/launcher.log" 2>&1 &
parlavo_atspi_pids+=($!)

gdbus wait --session --timeout 20 org.a11y.Bus ||
  { echo "test-env: the accessibility bus did not appear (logs in $parlavo_atspi_dir)" >&2; return 1; }

# The registry daemon lives on the accessibility bus itself and is started by
# bus activation: ask the launcher for that bus's address, activate the
# registry there and wait for its name.
parlavo_atspi_address="$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.a11y.Bus.GetAddress | sed -E "s/^\('(.*)',\)$/\1/")"
gdbus wait --address "$parlavo_atspi_address" --timeout 20 \
  --activate org.a11y.atspi.Registry org.a11y.atspi.Registry ||
  { echo "test-env: the AT-SPI registry did not appear (logs in $parlavo_atspi_dir)" >&2; return 1; }

export PARLAVO_TEST_ATSPI=1
