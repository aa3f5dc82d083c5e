#!/usr/bin/env bash
# The committed front-end bindings type-check with the pinned compiler in
# strict mode, on their own (they import nothing).
set -eu
tsc=$1
bindings=$2
if [ ! -f "$tsc" ]; then
  echo "FAIL: no TypeScript compiler at $tsc (scripts/setup installs it with npm ci in frontend/)"
  exit 1
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat >"$dir/tsconfig.json" <<JSON
{"compilerOptions": {"strict": true, "noEmit": true, "target": "es2020", "lib": ["es2020"], "types": []},
 "files": ["$bindings"]}
JSON
node "$tsc" -p "$dir/tsconfig.json"
echo "bindings type-check"
