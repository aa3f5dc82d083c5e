#!/usr/bin/env bash
# The window guard on the test desktop, its limits scaled down: a main page
# that never reports in is rebuilt, then the application restarts itself on a
# fresh web-view profile (same process, by exec), and on that run it shows the
# bilingual failure box and ends with 1 once the box is closed.
set -euo pipefail
parlavo="$1"
work="$(mktemp -d)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/run" HOME="$work/home"
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"
log="$work/guard.log"
fail() {
  echo "FAIL: $*" >&2
  [ -f "$log" ] && tail -n 80 "$log" >&2
  exit 1
}
wait_for_line() {
  for _ in $(seq "${2:-900}"); do grep -q -- "$1" "$log" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# The notice card's page never calls main_window_alive: a main window that
# stays silent.
PARLAVO_TEST_HOOKS=1 PARLAVO_TEST_GUARD_MS=1500 PARLAVO_TEST_MAIN_PAGE=src/notice/index.html \
  PARLAVO_LOG=info "$parlavo" >"$log" 2>&1 &
pid=$!

wait_for_line "window guard: no sign of life from the main window's webview after" || fail "the guard did not rebuild"
wait_for_line "window guard: restarting with --fresh-webview-profile" || fail "no restart on a fresh profile"
wait_for_line "window guard: no window could be created at all; leaving loudly" || fail "the fresh run did not give up"
[ "$(grep -c 'start-up finished' "$log")" -eq 2 ] || fail "expected two start-ups (the restart replaces the process)"
[ -d "$XDG_DATA_HOME/com.parlavo.app/webview-ausweich" ] || fail "the fresh run did not use the fresh profile"

# The box: a dialog window of the same process, titled Parlavo.
box=""
for _ in $(seq 300); do
  for id in $(xdotool search --all --onlyvisible --pid "$pid" --name '^Parlavo$' 2>/dev/null || true); do
    if xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q DIALOG; then box="$id"; fi
  done
  [ -n "$box" ] && break
  sleep 0.1
done
[ -n "$box" ] || fail "no failure box"
xdotool windowactivate --sync "$box" key --clearmodifiers Return || fail "the box could not be closed"
timeout 30 tail --pid="$pid" -f /dev/null || fail "the application did not end after the box"
code=0
wait "$pid" || code=$?
pid=""
[ "$code" -eq 1 ] || fail "ended with $code, not 1"
echo "window guard: ok"
