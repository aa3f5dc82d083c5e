# shellcheck shell=bash
# The profile of a user's idle instance, shared by the idle benchmarks: the
# fake service on a loopback port (its input held open on descriptor 3, its
# process in $service_pid), fresh XDG folders in $work, the refresh token in
# the session's Secret Service, the first run done and hosted recognition so
# no model is loaded. Needs wait_for_line and $service; sourced after both.
#   idle_profile "$work"
# A hidden start keeps its window hidden only when a tray host shows the
# tray icon: start_tray_host starts the build's stand-in (in $tray_pid; it
# ends with the display or by kill) next to "$parlavo".
#   start_tray_host "$work"
# stayed_hidden fails when the program's log says it showed its window.
#   stayed_hidden "$work/idle.log"
idle_profile() {
  local work="$1"
  mkfifo "$work/service-in"
  "$service" --port 0 --data "$work/service" <"$work/service-in" >"$work/service-out" &
  service_pid=$!
  exec 3>"$work/service-in"
  wait_for_line "$work/service-out" base 500
  PARLAVO_TEST_SERVICE_BASE="$(jq -r .base <"$work/service-out")"
  export PARLAVO_TEST_SERVICE_BASE
  export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
  export XDG_RUNTIME_DIR="$work/run" HOME="$work/home"
  mkdir -p "$XDG_RUNTIME_DIR" "$HOME" "$XDG_DATA_HOME/com.parlavo.app" && chmod 700 "$XDG_RUNTIME_DIR"
  # The entry of a program started against the stand-in, not the built-in origin's.
  printf '%s' seed-refresh-token | secret-tool store --label="Parlavo" \
    service "Parlavo test service" user refresh-token origin "$PARLAVO_TEST_SERVICE_BASE"
  printf '{"settings":{"onboarding_completed":true,"recognition_mode":"hosted"}}\n' \
    >"$XDG_DATA_HOME/com.parlavo.app/settings_store.json"
}

start_tray_host() {
  "$(dirname "$parlavo")/tray-host" >"$1/tray-host.out" 3>&- &
  tray_pid=$!
  wait_for_line "$1/tray-host.out" ready 500
}

stayed_hidden() {
  if grep -q "no tray host shows the tray icon" "$1"; then
    echo "the window was shown: no tray host" >&2
    return 1
  fi
}
