#!/usr/bin/env bash
# The engine's real-time factor against a reference measured in the same
# run: Debian's pocketsphinx (pocketsphinx_continuous with its en-us model)
# on the same five librivox recordings, before and after the engine's
# tiers, each taken as its own decoding time (the three passes' wall time
# it reports, model load left out, as the engine's figure leaves it out).
# Needs the packages pocketsphinx and pocketsphinx-en-us (a yardstick only:
# the program never uses them).
#
#   bash bench/engine/vs_pocketsphinx.sh build
#   bash bench/transcription/half_speed.sh 3,4 bash bench/engine/vs_pocketsphinx.sh build
set -euo pipefail
build=${1:-build}
data=/usr/share/pocketsphinx/test/data/librivox
command -v pocketsphinx_continuous >/dev/null || { echo "pocketsphinx_continuous is missing (apt-get install pocketsphinx pocketsphinx-en-us)" >&2; exit 2; }

sphinx_rtf() {
  local audio=0 decode=0 f log
  log=$(mktemp)
  for f in "$data"/*.wav; do
    pocketsphinx_continuous -infile "$f" >/dev/null 2>"$log"
    decode=$(awk -v d="$decode" '/TOTAL (fwdtree|fwdflat|bestpath) [0-9.]+ wall/ { for (i = 1; i <= NF; ++i) if ($i == "wall") d += $(i - 1) } END { print d }' "$log")
    audio=$(awk -v a="$audio" -v s="$(stat -c %s "$f")" 'BEGIN { print a + (s - 44) / 32000 }')
  done
  rm -f "$log"
  awk -v d="$decode" -v a="$audio" 'BEGIN { printf "%.4f\n", d / a }'
}

echo "date $(date -u +%FT%TZ), load $(cut -d' ' -f1-3 /proc/loadavg), processors $(nproc)"
before=$(sphinx_rtf)
json=$(mktemp)
"$build/bin/parlavo_engine_bench" --benchmark_filter='BM_Tier' --benchmark_format=json >"$json" 2>/dev/null
after=$(sphinx_rtf)
python3 - "$json" "$before" "$after" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
before, after = float(sys.argv[2]), float(sys.argv[3])
sphinx = (before + after) / 2
print(f"pocketsphinx rtf {before:.4f} before, {after:.4f} after")
for run in runs:
    rtf = run["rtf"]
    print(f"{run['name']}: rtf {rtf:.4f}, wer {run['wer']:.3f}; pocketsphinx / engine = {sphinx / rtf:.1f}x")
PY
rm -f "$json"
echo "load after $(cut -d' ' -f1-3 /proc/loadavg)"
