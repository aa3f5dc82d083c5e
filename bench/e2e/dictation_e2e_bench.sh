#!/usr/bin/env bash
# Whole dictations on the test desktop, as the end-to-end scenarios run them
# (tests/e2e/harness.sh): the hotkey held by XTest while the sample recording
# (7.1 s) plays into the pipe microphone, released, and the time until
# fieldapp's entry reports the text. Four ways, each in an instance of its
# own:
#   live      on the device, the live stream, the model loaded (one
#             dictation first, not counted)
#   first     on the device, the first dictation after each start (a new
#             instance for every run): the live stream too, which waits for
#             the model's load and catches up
#   strong    on the device, the strong tier downloaded and made the
#             recognition model, loaded (one dictation first, not counted)
#   hosted    hosted recognition over the stream from the fake service
#             (recognition model loaded at its start; one dictation first)
# Prints the median and the worst of N runs for each, the live way's times of
# the steps between recognition and post-processing from the debug log, the
# resident memory of the application's process idle (after the start-up,
# before any dictation) and its peak during the live dictations, and its CPU
# time per minute of dictation (press to text in the field) over the live
# ones.
#
#   . scripts/test-env/10-pulseaudio.sh; . scripts/test-env/20-desktop.sh
#   . scripts/test-env/25-atspi.sh; . scripts/test-env/30-keyring.sh
#   bash bench/e2e/dictation_e2e_bench.sh build [N] ["live first strong hosted"]
#
# The third argument picks the ways to run (all by default); the memory and
# CPU figures come with the live way. With E2E_BENCH_DICTIONARY=N the store
# holds N personal words and N shared ones (bench/support/made_up_dictionary.py).
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
runs="${2:-5}"
ways="${3:-live first strong hosted}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
. "$root/tests/e2e/harness.sh" "$build/bin/parlavo" "$build/bin/fake-service" "$build/bin/parlavo-devtool" \
  "$build/bin/fieldapp" "$build/engine-models"
e2e_require_desktop

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$app_pid/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
worst() { sort -n | tail -n1; }
# The debug log's times of the steps between recognition and post-processing
# (from log line $1 on): median and worst of each, so that a step that holds
# up the paste shows by name.
step_times() {
  tail -n "+$1" "$app_log" | sed -n 's/.*Output handling before post-processing: //p' | tr ',' '\n' |
    awk '{ms = $(NF - 1); $NF = ""; $(NF - 1) = ""; sub(/^ +/, ""); sub(/ +$/, ""); print $0 "\t" ms}' |
    sort -t$'\t' -k1,1 -k2,2n |
    awk -F'\t' '{n[$1]++; v[$1, n[$1]] = $2}
      END {for (s in n) printf "    %s: median %.1f ms, worst %.1f ms (%d)\n", s, v[s, int((n[s] + 1) / 2)], v[s, n[s]], n[s]}'
}

# One push-to-talk dictation of the sample; prints the seconds from the
# release to the text in the field.
dictate() {
  e2e_focus_field
  local released
  e2e_push_to_talk "$E2E_SPEECH"
  released="$(e2e_now)"
  e2e_wait_field "dashwood.* $" 60 || fail "the dictation never reached the field"
  e2e_field_latency "$released"
  e2e_wait_paste_over
}

# Samples the process's resident memory into $work/rss until killed, or until
# this script has ended when a failure left it running. Started without
# descriptor 3, the fake service's input: holding it, the sampler kept the
# service from seeing its end at the exit, whose wait then never returned.
sample_rss() { while kill -0 $$ 2>/dev/null; do rss_kb >>"$work/rss" 2>/dev/null || true; sleep 0.05; done; }

restart() {
  e2e_quit
  e2e_start_app
}
way() { [[ " $ways " == *" $1 "* ]]; }

e2e_prepare '{}' --warm
if [ -n "${E2E_BENCH_DICTIONARY:-}" ]; then
  python3 "$root/bench/support/made_up_dictionary.py" "$E2E_BENCH_DICTIONARY" "$data/settings_store.json"
  echo "== with ${E2E_BENCH_DICTIONARY} personal and ${E2E_BENCH_DICTIONARY} shared dictionary words"
fi
e2e_start_app
if way live; then
echo "== live (on the device)"
idle_rss="$(rss_kb)"
dictate >/dev/null
: >"$work/rss"
sample_rss 3>&- &
sampler=$!
ticks_before="$(cpu_ticks)"
started="$(e2e_now)"
finals="$(e2e_mark "Live preview finalized")"
live_from="$(($(e2e_log_lines) + 1))"
for _ in $(seq "$runs"); do dictate; done >"$work/live"
ended="$(e2e_now)"
ticks_after="$(cpu_ticks)"
kill "$sampler"
[ "$(e2e_mark "Live preview finalized")" -ge $((finals + runs)) ] || fail "not every dictation went the live way"
peak_rss="$(sort -n "$work/rss" | tail -n1)"
cpu_per_minute="$(awk -v t="$((ticks_after - ticks_before))" -v hz="$(getconf CLK_TCK)" -v s="$started" -v e="$ended" \
  'BEGIN {printf "%.2f", t / hz / ((e - s) / 60)}')"
fi

if way first; then
echo "== first dictation after a start (on the device)"
for _ in $(seq "$runs"); do
  restart
  finals="$(e2e_mark "Live preview finalized")"
  dictate
  [ "$(e2e_mark "Live preview finalized")" -gt "$finals" ] || fail "the first dictation did not go the live way"
done >"$work/first"
fi

if way strong; then
echo "== strong (on the device)"
e2e_quit
e2e_download_tier tier-strong
e2e_start_app
dictate >/dev/null
grep -q "Loaded whisper model 'tier-strong'" "$app_log" || fail "the strong tier was not the model loaded"
finals="$(e2e_mark "Live preview finalized")"
for _ in $(seq "$runs"); do dictate; done >"$work/strong"
# Whether the strong tier's dictations went the live way, for the reader.
strong_live=$(($(e2e_mark "Live preview finalized") - finals))
fi

if way hosted; then
echo "== hosted"
e2e_quit
e2e_settings '{"recognition_mode":"hosted"}'
e2e_start_app
dictate >/dev/null
for _ in $(seq "$runs"); do dictate; done >"$work/hosted"
fi
e2e_quit

echo
echo "release → text in the field, median of $runs (s):"
for w in live first strong hosted; do
  way "$w" && echo "  $w $(median <"$work/$w"), worst $(worst <"$work/$w"): $(tr '\n' ' ' <"$work/$w")"
done
if way live; then
  echo "  live, the steps between recognition and post-processing:"
  step_times "$live_from"
fi
way strong && echo "  (strong: $strong_live of $runs dictations went the live way)"
if way live; then
  echo "resident memory of the application's process: idle $((idle_rss / 1024)) MiB, during dictation (peak) $((peak_rss / 1024)) MiB"
  echo "CPU time of the application's process per minute of dictation: ${cpu_per_minute} s"
fi
# E2E_BENCH_LOG=<file> keeps the program's debug log of the last instance.
[ -z "${E2E_BENCH_LOG:-}" ] || cp "$app_log" "$E2E_BENCH_LOG"
