#!/usr/bin/env bash
# Fails when a binary carries the loopback test bridge (its marker text):
# check-release-clean.sh BINARY
set -euo pipefail
binary=$1
if grep -aq "PARLAVO-TEST-BRIDGE" "$binary"; then
  echo "$binary holds the test bridge" >&2
  exit 1
fi
