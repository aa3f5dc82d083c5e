#!/usr/bin/env bash
# Usage: exported_symbols_test.sh transcribe.h LIBRARY...
# Every library must export exactly the functions the header declares.
set -euo pipefail
header="$1"
shift
declared="$(grep -oE 'transcribe_[a-z_]+\(' "$header" | tr -d '(' | sort -u)"
count="$(printf '%s\n' "$declared" | wc -l)"
[ "$count" -eq 45 ] || { echo "the header declares $count functions, expected 45"; exit 1; }
for library in "$@"; do
  exported="$(nm -D --defined-only "$library" | awk '{print $3}' | sort -u)"
  if [ "$exported" != "$declared" ]; then
    echo "$library exports differ from $header:"
    diff <(printf '%s\n' "$declared") <(printf '%s\n' "$exported") || true
    exit 1
  fi
done
echo "exports match: $count functions"
