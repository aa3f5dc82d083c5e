#!/usr/bin/env bash
# The engine's real-time factor on a recording of five minutes against
# Debian's pocketsphinx on the same file in the same run, beside both on the
# five short recordings: the cost per second of audio should not grow with
# the length. The long recording is the five librivox readings joined with
# one-second pauses, over and over, as the engine bench makes it (its
# BM_Long/<tier>/300, which writes the file). pocketsphinx is timed before
# and after the engine, each as its own decoding time (the three passes'
# wall time it reports).
#
#   taskset -c 13 bash bench/engine/long_vs_pocketsphinx.sh build
set -euo pipefail
build=${1:-build}
data=/usr/share/pocketsphinx/test/data/librivox
command -v pocketsphinx_continuous >/dev/null || { echo "pocketsphinx_continuous is missing (apt-get install pocketsphinx pocketsphinx-en-us)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Decoding seconds per audio second of the given WAV files.
sphinx_rtf() {
  local audio=0 decode=0 f
  for f in "$@"; do
    pocketsphinx_continuous -infile "$f" >/dev/null 2>"$work/log"
    decode=$(awk -v d="$decode" '/TOTAL (fwdtree|fwdflat|bestpath) [0-9.]+ wall/ { for (i = 1; i <= NF; ++i) if ($i == "wall") d += $(i - 1) } END { print d }' "$work/log")
    audio=$(awk -v a="$audio" -v s="$(stat -c %s "$f")" 'BEGIN { print a + (s - 44) / 32000 }')
  done
  awk -v d="$decode" -v a="$audio" 'BEGIN { printf "%.4f\n", d / a }'
}

echo "date $(date -u +%FT%TZ), load $(cut -d' ' -f1-3 /proc/loadavg), processors $(nproc)"
PARLAVO_BENCH_LONG_WAV="$work/long.wav" "$build/bin/parlavo_engine_bench" --benchmark_filter='BM_Long/light/300' \
  --benchmark_format=json >"$work/light.json" 2>/dev/null
long_before=$(sphinx_rtf "$work/long.wav")
short_before=$(sphinx_rtf "$data"/*.wav)
"$build/bin/parlavo_engine_bench" --benchmark_filter='BM_Tier|BM_Long/strong/300' --benchmark_format=json >"$work/rest.json" 2>/dev/null
short_after=$(sphinx_rtf "$data"/*.wav)
long_after=$(sphinx_rtf "$work/long.wav")
python3 - "$work/light.json" "$work/rest.json" "$short_before" "$short_after" "$long_before" "$long_after" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"] + json.load(open(sys.argv[2]))["benchmarks"]
short_before, short_after, long_before, long_after = map(float, sys.argv[3:7])
short, long = (short_before + short_after) / 2, (long_before + long_after) / 2
print(f"pocketsphinx rtf: short {short_before:.4f} before, {short_after:.4f} after; five minutes {long_before:.4f} before, {long_after:.4f} after")
for run in sorted(runs, key=lambda r: r["name"]):
    sphinx = long if run["name"].startswith("BM_Long") else short
    print(f"{run['name']}: rtf {run['rtf']:.4f}, wer {run['wer']:.3f}; pocketsphinx / engine = {sphinx / run['rtf']:.1f}x")
PY
echo "load after $(cut -d' ' -f1-3 /proc/loadavg)"
