#!/usr/bin/env bash
# The crash capture in a real process: a fatal signal on a named thread, an
# uncaught exception, a panic; and a run killed from outside, noticed by the
# next start. Usage: crash_selftest_test.sh DEVTOOL
set -euo pipefail
devtool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ulimit -c 0
# In the instrumented tree the sanitizers' handlers come before the default
# action (the capture hands over to what was there before): left out here,
# so that the process dies by its signal as the shipped program does.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0"
fail() { echo "FAIL: $*" >&2; exit 1; }

# A fatal signal on a named thread: the process still dies by it.
set +e
"$devtool" crash-selftest --data-dir "$work/d" segv --thread worker-x 2>/dev/null
status=$?
set -e
[[ $status -eq 139 ]] || fail "segv exit status $status, expected 139"
reports=("$work"/d/crash-reports/*-panic-0.json)
[[ ${#reports[@]} -eq 1 && -f ${reports[0]} ]] || fail "no panic report after segv"
[[ $(jq -r '.kind,.thread,.location,.message' "${reports[0]}" | tr '\n' '|') == "panic|worker-x|null|fatal signal SIGSEGV (address 0x0)|" ]] \
  || fail "segv report: $(cat "${reports[0]}")"
# No trailing newline, like the reports the application writes.
[[ $(tail -c 1 "${reports[0]}") == "}" ]] || fail "trailing bytes after the report"
# The report stands for the run's end: the next start writes no unclean exit.
listed=$("$devtool" crash-selftest --data-dir "$work/d" init 2>/dev/null | tail -n 1)
[[ $(jq '[.[] | select(.kind == "unclean_exit")] | length' <<<"$listed") -eq 0 ]] || fail "unclean exit after a panic: $listed"
[[ $(jq 'length' <<<"$listed") -eq 1 ]] || fail "listing after segv: $listed"

# A stack overflow on a named thread: its handler runs on the thread's
# alternate stack.
set +e
"$devtool" crash-selftest --data-dir "$work/o" overflow --thread deep-thread 2>/dev/null
status=$?
set -e
[[ $status -eq 139 ]] || fail "overflow exit status $status, expected 139"
[[ $(jq -r '.thread' "$work"/o/crash-reports/*.json) == deep-thread ]] || fail "overflow report: $(cat "$work"/o/crash-reports/*.json)"
[[ $(jq -r '.message' "$work"/o/crash-reports/*.json) == "fatal signal SIGSEGV (address 0x"*")" ]] \
  || fail "overflow report: $(cat "$work"/o/crash-reports/*.json)"

# An uncaught exception: scrubbed, and the abort that follows adds no report.
set +e
"$devtool" crash-selftest --data-dir "$work/t" throw 'open /home/anna/x: OpenAI' 2>/dev/null
status=$?
set -e
[[ $status -eq 134 ]] || fail "throw exit status $status, expected 134"
count=$(find "$work/t/crash-reports" -name '*.json' | wc -l)
[[ $count -eq 1 ]] || fail "$count reports after an uncaught exception"
[[ $(jq -r '.message,.thread' "$work"/t/crash-reports/*.json | tr '\n' '|') == "open /home/…/x: […]|main|" ]] \
  || fail "throw report: $(cat "$work"/t/crash-reports/*.json)"

# A panic names its file and line.
set +e
"$devtool" crash-selftest --data-dir "$work/p" panic 'gave up' --thread panicker 2>/dev/null
set -e
location=$(jq -r '.location' "$work"/p/crash-reports/*.json)
[[ $location =~ cmd_crash\.cpp:[0-9]+$ ]] || fail "panic location $location"

# Killed from outside while running: the next start writes an unclean exit.
coproc idle { exec "$devtool" crash-selftest --data-dir "$work/e" idle 2>/dev/null; }
idle_pid=$idle_PID
read -r line <&"${idle[0]}"
[[ $line == ready ]] || fail "idle printed '$line'"
started=$(jq -r '.started_at' "$work/e/crash-reports/running")
kill -9 "$idle_pid"
wait "$idle_pid" 2>/dev/null || true
listed=$("$devtool" crash-selftest --data-dir "$work/e" init 2>/dev/null | tail -n 1)
[[ $(jq 'length' <<<"$listed") -eq 1 ]] || fail "after kill -9: $listed"
[[ $(jq -r '.[0].kind' <<<"$listed") == unclean_exit ]] || fail "after kill -9: $listed"
[[ $(jq -r '.[0].message' <<<"$listed") == "The previous run (version 1.0.5, started $started) ended without shutting down." ]] \
  || fail "unclean exit message: $listed"
# The clean run that followed left no marker.
[[ ! -e $work/e/crash-reports/running ]] || fail "marker left after a clean exit"
echo "crash self-test passed"
