#!/usr/bin/env bash
# Runs a command on a test desktop of its own (sound server, X server with its
# window manager, the accessibility bus, the keyring) started for it and ended
# after it, as `make test` starts them: so that a wrapper such as
# bench/transcription/half_speed.sh can pin the desktop with the benchmark.
#
#   bash bench/transcription/half_speed.sh 0 bash bench/e2e/with_test_desktop.sh \
#     bash bench/e2e/dictation_e2e_bench.sh build 15 live
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root" || exit 2
TEST_ENV_DIR="$(mktemp -d "${TMPDIR:-/tmp}/parlavo-test-env.XXXXXX")"
export TEST_ENV_DIR
TEST_ENV_CLEANUP=()
for s in scripts/test-env/10-pulseaudio.sh scripts/test-env/20-desktop.sh scripts/test-env/25-atspi.sh scripts/test-env/30-keyring.sh; do
  # shellcheck disable=SC1090
  . "$s"
done
"$@"
status=$?
for ((i = ${#TEST_ENV_CLEANUP[@]} - 1; i >= 0; i--)); do eval "${TEST_ENV_CLEANUP[$i]}" || true; done
rm -rf "$TEST_ENV_DIR"
exit $status
