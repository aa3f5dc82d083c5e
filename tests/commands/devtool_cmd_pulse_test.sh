#!/usr/bin/env bash
# `parlavo-devtool cmd` with the recording manager on the test sound server
# (scripts/test-env/10-pulseaudio.sh): the device list begins with the
# default entry, then the pipe microphone. Sources that other tests load on
# the same server for a moment come after it and are not this test's.
set -u
devtool=$1
if [[ -z "${PARLAVO_TEST_PULSE:-}" ]]; then
  [[ "${CI:-}" == "true" ]] && { echo "FAIL: PARLAVO_TEST_PULSE is not set under CI"; exit 1; }
  echo "no test sound server (source scripts/test-env/10-pulseaudio.sh)"
  exit 77
fi
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

got=$("$devtool" cmd get_available_microphones --data-dir "$data" 2>/dev/null)
code=$?
want='{"ok":true,"value":[{"index":"default","name":"Default","is_default":true},{"index":"0","name":"2- Pipe Mic","is_default":false}'
if [[ $code -ne 0 || ( "$got" != "$want]}" && "$got" != "$want,{"*"}]}" ) ]]; then
  echo "FAIL: get_available_microphones"
  echo "  want (0): $want]} (or more sources after it)"
  echo "  got  ($code): $got"
  exit 1
fi
echo "devtool cmd on the sound server: all checks passed"
