# Starts a private PulseAudio daemon for the tests and exports what they need.
# Sourced by scripts/run-tests (inside $TEST_ENV_DIR, with its clean-up
# appended to TEST_ENV_CLEANUP), or by hand: `. scripts/test-env/10-pulseaudio.sh`.
#
#   sink   spk  "Speakers"     a null sink; what it plays is read from spk.monitor
#   source mic  "2- Pipe Mic"  s16le 48000 Hz stereo, fed by writing PCM into
#                               $PARLAVO_TEST_MIC_FIFO; the default source
#
# Exports PULSE_SERVER, PARLAVO_TEST_PULSE=1, PARLAVO_TEST_PULSE_DIR and
# PARLAVO_TEST_MIC_FIFO, and registers its own clean-up.

parlavo_pulse_dir="$(mktemp -d "${TEST_ENV_DIR:-${TMPDIR:-/tmp}}/pulse.XXXXXX")"
mkdir -p -m 700 "$parlavo_pulse_dir/runtime" "$parlavo_pulse_dir/state"

# shellcheck source=../lib/test-session.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/test-session.sh"

# The daemon writes its state into the folder as it ends: it is waited for.
parlavo_pulse_cleanup() {
  local pid_file="$parlavo_pulse_dir/runtime/pid" pid=""
  [ -f "$pid_file" ] && pid="$(cat "$pid_file" 2>/dev/null || true)"
  [ -n "$pid" ] && test_session_stop "$pid"
  rm -rf "$parlavo_pulse_dir"
}

test_env_on_exit parlavo_pulse_cleanup

(
  export PULSE_RUNTIME_PATH="$parlavo_pulse_dir/runtime" PULSE_STATE_PATH="$parlavo_pulse_dir/state"
  # Off any session bus and X display: daemons on one bus share a D-Bus
  # name, and the tests start private ones of their own.
  unset PULSE_SERVER DBUS_SESSION_BUS_ADDRESS DISPLAY
  # Its log, at debug level for the sources' state changes, is in a failed
  # end-to-end test's report: "file:", as "newfile:" writes nothing to a
  # file that exists (the redirect below makes it first).
  pulseaudio --daemonize=yes --exit-idle-time=-1 -n --use-pid-file=yes --system=no --log-level=debug --log-time=1 \
    --log-target="file:$parlavo_pulse_dir/pulseaudio.log" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$parlavo_pulse_dir/native" \
    --load="module-null-sink sink_name=spk sink_properties=device.description=Speakers" \
    2>>"$parlavo_pulse_dir/pulseaudio.log"
) || { echo "test-env: pulseaudio did not start (see $parlavo_pulse_dir/pulseaudio.log)" >&2; return 1; }

export PULSE_SERVER="unix:$parlavo_pulse_dir/native"
export PARLAVO_TEST_PULSE_DIR="$parlavo_pulse_dir"
export PARLAVO_TEST_MIC_FIFO="$parlavo_pulse_dir/mic.fifo"

for _ in $(seq 50); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
# The module creates the FIFO itself; it must not exist beforehand.
pactl load-module module-pipe-source source_name=mic file="$PARLAVO_TEST_MIC_FIFO" format=s16le rate=48000 \
  channels=2 "source_properties='device.description=\"2- Pipe Mic\"'" >/dev/null &&
  pactl set-default-source mic && pactl set-default-sink spk ||
  { echo "test-env: the pipe microphone could not be set up" >&2; return 1; }

export PARLAVO_TEST_PULSE=1
