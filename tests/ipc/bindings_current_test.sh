#!/usr/bin/env bash
# The committed front-end bindings are what the command table generates.
set -eu
bindgen=$1
committed=$2
fresh=$(mktemp --suffix=.ts)
trap 'rm -f "$fresh"' EXIT
"$bindgen" "$fresh"
if ! diff -u "$committed" "$fresh"; then
  echo "FAIL: frontend/src/bindings.ts differs from the command table; rebuild it with the target ipc-bindings"
  exit 1
fi
echo "bindings current"
