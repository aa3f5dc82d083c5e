#!/usr/bin/env bash
# Runs a command on the given processors with one busy loop beside it on
# each, at the same priority: the machine at about half its speed, as a
# laptop on battery or a desktop busy with other work. The loops are ended
# when the command ends.
#
#   bash bench/transcription/half_speed.sh 3 build/bin/parlavo_live_latency_bench
#   bash bench/transcription/half_speed.sh 3,4 build/bin/parlavo_engine_bench
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 CPU[,CPU...] COMMAND [ARG...]" >&2
  exit 2
fi
cpus=$1
shift
loops=()
stop_loops() { for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap stop_loops EXIT
IFS=, read -ra list <<<"$cpus"
for cpu in "${list[@]}"; do
  taskset -c "$cpu" sh -c 'while :; do :; done' &
  loops+=("$!")
done
echo "half speed: $cpus, each beside a busy loop; $(date -u +%FT%TZ); load: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
taskset -c "$cpus" "$@"
