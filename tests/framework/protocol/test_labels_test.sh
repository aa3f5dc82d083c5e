#!/usr/bin/env bash
# A GoogleTest suite registered with two labels gives every discovered test
# both of them, and keeps its time limit: `ctest -L unit` must find it.
set -euo pipefail
build=$1
test_name=$2
ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, sys
name = sys.argv[1]
tests = [t for t in json.load(sys.stdin)["tests"] if t["name"] == name]
if not tests:
    sys.exit(f"{name} is not registered")
props = {p["name"]: p["value"] for p in tests[0].get("properties", [])}
labels, timeout = props.get("LABELS"), props.get("TIMEOUT")
if labels != ["framework", "unit"] or timeout != 300:
    sys.exit(f"{name}: labels {labels}, timeout {timeout}")
print(f"{name}: labels {labels}, timeout {timeout}")
' "$test_name"
