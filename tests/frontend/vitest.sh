#!/usr/bin/env bash
# The front end's unit tests, run by the pinned vitest in frontend/.
set -euo pipefail
cd "$1"
NO_COLOR=1 exec node node_modules/vitest/vitest.mjs run --reporter=default
