# shellcheck shell=bash
# The two ways the memory and wake-up benchmarks start the program, sourced
# after tests/e2e/harness.sh (its `$build`, `$work`, `$app_log`):
# `bench_tray_host` starts the build's stand-in tray host, without which a
# hidden start shows the window; `bench_start_window hidden|shown` starts
# the program that way and returns once its main page has reported in.

bench_tray_host() {
  "$build/bin/tray-host" >"$work/tray-host.out" 3>&- &
  tray_pid=$!
  desktop_wait_line "$work/tray-host.out" ready 10 || fail "the stand-in tray host did not start"
}

bench_start_window() {
  if [ "$1" = hidden ]; then E2E_APP_ARGS=--start-hidden e2e_start_app; else e2e_start_app; fi
  desktop_wait_line "$app_log" "the main window's page reported in" 30 || fail "the main page never reported in"
  if [ "$1" = hidden ] && grep -q "no tray host shows the tray icon" "$app_log"; then
    fail "the window was shown: no tray host"
  fi
}
