#!/usr/bin/env bash
# The window guard on the test desktop, its limits scaled down: a main page
# that never reports in is rebuilt, then the application restarts itself on a
# fresh web-view profile (same process, by exec), and on that run it shows the
# bilingual failure box and ends with 1 once the box is closed.
set -euo pipefail
parlavo="$1"
. "$(dirname "$0")/../support/desktop.sh"
desktop_home
# The failure box: a dialog window of the same process, titled Parlavo.
box_shown() {
  local id
  for id in $(desktop_shown_windows Parlavo); do
    if xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q DIALOG; then box="$id"; fi
  done
  [ -n "$box" ]
}

# The notice card's page never calls main_window_alive: a main window that
# stays silent.
PARLAVO_TEST_HOOKS=1 PARLAVO_TEST_GUARD_MS=1500 PARLAVO_TEST_MAIN_PAGE=src/notice/index.html \
  PARLAVO_LOG=info desktop_launch "$parlavo"

desktop_wait_line "$app_log" "window guard: no sign of life from the main window's webview after" 90 || fail "the guard did not rebuild"
desktop_wait_line "$app_log" "window guard: restarting with --fresh-webview-profile" 90 || fail "no restart on a fresh profile"
desktop_wait_line "$app_log" "window guard: no window could be created at all; leaving loudly" 90 || fail "the fresh run did not give up"
[ "$(grep -c 'start-up finished' "$app_log")" -eq 2 ] || fail "expected two start-ups (the restart replaces the process)"
[ -d "$XDG_DATA_HOME/com.parlavo.app/webview-ausweich" ] || fail "the fresh run did not use the fresh profile"

box=""
desktop_until 30 box_shown || fail "no failure box"
xdotool windowactivate --sync "$box" key --clearmodifiers Return || fail "the box could not be closed"
timeout 30 tail --pid="$app_pid" -f /dev/null || fail "the application did not end after the box"
code=0
wait "$app_pid" || code=$?
app_pid=""
[ "$code" -eq 1 ] || fail "ended with $code, not 1"
echo "window guard: ok"
