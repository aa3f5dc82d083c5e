#!/usr/bin/env bash
# One page-test file under Node's test runner: run.sh HOST FRONTEND DIST ARTIFACTS FILE [FAKE_SERVICE]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export PARLAVO_PAGE_HOST=$1 PARLAVO_FRONTEND_DIR=$2 PARLAVO_FRONTEND_DIST=$3 PARLAVO_PAGE_ARTIFACTS=$4
export PARLAVO_FAKE_SERVICE=${6:-}
export PARLAVO_BRIDGE_SCRIPT=$here/../../framework/testbridge/js/bridge-ws.js
exec node --test --test-reporter=spec "$here/$5"
