#!/usr/bin/env bash
# On-device recognition figures from the headless job: five runs of the
# sample recording per model tier; prints each tier's load time, best run and
# real-time factor (audio seconds per second of recognition).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build_dir="${1:-$root/build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"
mkdir -p "$XDG_DATA_HOME/com.parlavo.app/models"
ln -s "$root"/.cache/models/*.gguf "$XDG_DATA_HOME/com.parlavo.app/models/"
for tier in tier-light tier-strong; do
  "$build_dir/bin/parlavo" --transcribe-file "$root/resources/samples/sample.wav" --model "$tier" --repeat 5 \
    2>/dev/null | head -n1
done
