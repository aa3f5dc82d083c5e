#!/usr/bin/env bash
# A settings store that is no regular file or no JSON against a missing one,
# in the same run, runs of each kind in turn:
#   - the headless job (`--transcribe-file` with the light tier): wall time
#     and the peak resident memory of the process (/usr/bin/time);
#   - the desktop start (with a display; first-run guide, signed out): the
#     time from the launch to the log's "start-up finished", and the
#     program's peak and current resident memory then (VmHWM / VmRSS).
# Kinds: missing, a symlink to /dev/zero, a FIFO, a folder, 100 MB of bytes
# that are no JSON. Prints each run, then per kind the medians and their
# ratios to the missing store's.
#   bash bench/settings/unreadable_store_bench.sh build/bin/parlavo build/engine-models [runs [headless|desktop|both]]
#   (the desktop part after `. scripts/test-env/20-desktop.sh`, else skipped)
set -euo pipefail
parlavo="$(realpath "$1")"
models="$(realpath "$2")"
runs="${3:-5}"
speech=/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav
work="$(mktemp -d)"
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
kinds=(missing dev-zero fifo folder noise-100MB)
head -c 100000000 /dev/urandom | tr -d '{["0-9tfn \t\r\n-' >"$work/noise"  # no byte a JSON text starts with
truncate -s 100000000 "$work/noise"

# Fresh data folders with the store of kind $1; sets $data.
prepare() {
  # The web processes of the last desktop start may still be leaving.
  rm -rf "$work/home" 2>/dev/null || { sleep 1; rm -rf "$work/home"; }
  data="$work/home/data/com.parlavo.app"
  mkdir -p "$data/models" "$work/home/config" "$work/home/cache" "$work/home/run"
  chmod 700 "$work/home/run"
  ln -s "$models"/parlavo-tier-light-1.0.0.gguf "$models"/parlavo-tier-light-1.0.0.gguf.sha256 "$data/models/"
  local store="$data/settings_store.json"
  case "$1" in
    missing) ;;
    dev-zero) ln -s /dev/zero "$store" ;;
    fifo) mkfifo "$store" ;;
    folder) mkdir "$store" ;;
    noise-100MB) cp "$work/noise" "$store" ;;
  esac
}
in_home() {
  env XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" \
    XDG_RUNTIME_DIR="$work/home/run" "$@"
}

parts="${4:-both}"  # headless, desktop or both
declare -A headless_s headless_kb desktop_s desktop_hwm desktop_rss
for ((run = 1; run <= runs; run++)); do
  [ "$parts" = desktop ] && break
  for kind in "${kinds[@]}"; do
    prepare "$kind"
    in_home timeout 120 /usr/bin/time -f "%e %M" -o "$work/time" "$parlavo" -f "$speech" --model tier-light \
      >/dev/null 2>"$work/err" || { echo "headless job ($kind) failed: $(tail -n 5 "$work/err")" >&2; exit 1; }
    read -r seconds kb <"$work/time"
    headless_s[$kind]+="$seconds "
    headless_kb[$kind]+="$kb "
    echo "run $run headless $kind: ${seconds} s, peak ${kb} KiB"
  done
done

if [ "$parts" = headless ]; then
  :
elif [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  for ((run = 1; run <= runs; run++)); do
    for kind in "${kinds[@]}"; do
      prepare "$kind"
      start=$(date +%s%N)
      # exec: $! is the program itself, whose memory is read.
      (exec env XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
        XDG_CACHE_HOME="$work/home/cache" XDG_RUNTIME_DIR="$work/home/run" "$parlavo" >"$work/log" 2>&1) &
      app=$!
      for _ in $(seq 12000); do grep -q "start-up finished" "$work/log" 2>/dev/null && break; sleep 0.01; done
      grep -q "start-up finished" "$work/log" || { echo "desktop start ($kind) did not finish" >&2; tail -n 20 "$work/log" >&2; exit 1; }
      ms=$(( ($(date +%s%N) - start) / 1000000 ))
      read -r hwm rss < <(awk '/^VmHWM/ {h = $2} /^VmRSS/ {r = $2} END {print h, r}' "/proc/$app/status")
      in_home timeout 30 "$parlavo" --quit || true
      wait "$app" || true
      app=""
      desktop_s[$kind]+="$(awk -v m="$ms" 'BEGIN {printf "%.3f", m / 1000}') "
      desktop_hwm[$kind]+="$hwm "
      desktop_rss[$kind]+="$rss "
      echo "run $run desktop $kind: ${ms} ms to start-up finished, peak ${hwm} KiB, resident ${rss} KiB"
    done
  done
else
  echo "no display: the desktop start is not measured"
fi

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
report() {
  local label="$1" unit="$2"
  local -n values="$3"
  [ -n "${values[missing]:-}" ] || return 0
  local base
  base="$(median "${values[missing]}")"
  for kind in "${kinds[@]}"; do
    local m
    m="$(median "${values[$kind]}")"
    printf '%-10s %-12s median %10s %s  (%.2fx missing, %+g)\n' "$label" "$kind" "$m" "$unit" \
      "$(awk -v a="$m" -v b="$base" 'BEGIN {print a / b}')" "$(awk -v a="$m" -v b="$base" 'BEGIN {print a - b}')"
  done
}
echo "--- medians of $runs runs, $(date -u +%FT%H:%MZ), load $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
report headless s headless_s
report headless KiB headless_kb
report desktop s desktop_s
report desktop "KiB peak" desktop_hwm
report desktop "KiB now" desktop_rss
