#!/usr/bin/env bash
# The shipped program never carries the test bridge; the page host does, so
# the check is known to find it: release_clean_test.sh PARLAVO PAGE_HOST
set -uo pipefail
check=$(dirname "$0")/../../scripts/check-release-clean.sh
bash "$check" "$1" || exit 1
if bash "$check" "$2" 2>/dev/null; then
  echo "the check did not find the bridge in $2" >&2
  exit 1
fi
echo "ok: $1 is clean"
