# shellcheck shell=bash
# The set-up the scripts on the test desktop share, sourced by each:
#
#   . tests/support/desktop.sh
#
# It makes the throw-away folder $work (removed at the exit, kept with
# DESKTOP_KEEP set), and gives the fake service started through a FIFO,
# temporary XDG folders, the account's refresh token in the Secret Service,
# the application's start and --quit, and waits on events: a line of a file,
# a window on the X server. At the exit it ends what it started; a script
# ends what else it starts in its own desktop_cleanup_extra, and tells more
# of a failure in its own desktop_fail_report (the application log's tail by
# default).

# Exits with 77 (skipped) unless the services of scripts/test-env named here
# run: any of keyring, pulse, display, atspi. Under CI their absence fails.
desktop_require() {
  local name var
  for name in "$@"; do
    var="PARLAVO_TEST_${name^^}"
    if [ "${!var:-}" != 1 ]; then
      [ "${CI:-}" = true ] && { echo "FAIL: the test $name service is missing under CI"; exit 1; }
      echo "no test $name service (scripts/test-env)"
      exit 77
    fi
  done
}

work="$(mktemp -d "${TMPDIR:-/tmp}/parlavo-desktop.XXXXXX")"
app_log="$work/app.log"
app_pid=""
service_pid=""
desktop_token=""
desktop_cleanup() {
  if declare -F desktop_cleanup_extra >/dev/null; then desktop_cleanup_extra || true; fi
  if [ -n "$app_pid" ]; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  [ -n "$desktop_token" ] && { desktop_secret clear 2>/dev/null || true; }
  if [ -n "$service_pid" ]; then
    exec 3>&- || true
    wait "$service_pid" 2>/dev/null || true
  fi
  if [ -n "${DESKTOP_KEEP:-}" ]; then echo "kept: $work"; else rm -rf "$work"; fi
}
trap desktop_cleanup EXIT

desktop_fail_report() {
  [ -f "$app_log" ] && { echo "--- application log (tail)"; tail -n 80 "$app_log"; }
}
fail() {
  echo "FAIL: $*" >&2
  desktop_fail_report >&2 || true
  exit 1
}

# Runs the command "$@" until it succeeds, at most $1 seconds.
desktop_until() {
  local deadline=$((SECONDS + $1))
  shift
  while ! "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

# Waits for a line of a file matching the extended regex $2 (the event
# itself), at most $3 seconds (default 60).
desktop_wait_line() { desktop_until "${3:-60}" grep -qE -- "$2" "$1" 2>/dev/null; }

# Starts the fake service "$1" with the options after it; sets $base to its
# address. Its input stays open on descriptor 3 until the exit.
desktop_start_service() {
  local service="$1"
  shift
  mkfifo "$work/service-in"
  "$service" --port 0 --data "$work/service" "$@" <"$work/service-in" >"$work/service-out" &
  service_pid=$!
  exec 3>"$work/service-in"
  desktop_wait_line "$work/service-out" base 20 || fail "the fake service printed no address"
  base="$(jq -r .base <"$work/service-out")"
}

# Temporary XDG folders and HOME in $work; the application's data folder is
# $data (not made: the application makes it). The service base, once the
# fake service runs.
desktop_home() {
  export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
  export XDG_RUNTIME_DIR="$work/run" HOME="$work/home"
  [ -n "${base:-}" ] && export PARLAVO_TEST_SERVICE_BASE="$base"
  mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"
  data="$XDG_DATA_HOME/com.parlavo.app"
}

# Makes the program $1 the desktop's default browser for http, in the XDG
# folders of the moment.
desktop_register_browser() {
  mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
  cat >"$XDG_DATA_HOME/applications/parlavo-test-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Test browser
Exec=$1 %u
MimeType=x-scheme-handler/http;
NoDisplay=true
EOF
  printf '[Default Applications]\nx-scheme-handler/http=parlavo-test-browser.desktop\n' \
    >"$XDG_CONFIG_HOME/mimeapps.list"
}

# A history in $data of one dictation with a one-second recording, stored
# through the real history code by the page host $1, with no settings left
# behind for the application's start.
desktop_seed_history() {
  python3 - "$work/tone.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000)
    w.writeframes(b"".join(struct.pack("<h", int(3000 * math.sin(2 * math.pi * 440 * i / 16000))) for i in range(16000)))
PY
  printf '[{"timestamp":%s,"raw":"play this one","duration_ms":1000,"recording":"%s"}]\n' "$(date +%s)" \
    "$work/tone.wav" >"$work/seed.json"
  mkdir -p "$data"
  mkfifo "$work/host-in"
  PARLAVO_TEST_BRIDGE=1 "$1" --data-dir "$data" --history --seed "$work/seed.json" \
    <"$work/host-in" >"$work/host-out" 2>"$work/host-err" &
  local host=$!
  exec 4>"$work/host-in"
  desktop_wait_line "$work/host-out" token 30 || { kill "$host"; fail "the page host did not start: $(cat "$work/host-err")"; }
  exec 4>&-
  wait "$host" || fail "the page host ended with $?"
  [ -n "$(ls "$data/recordings")" ] || fail "no recording was seeded"
  rm -f "$data/settings_store.json"
}

# secret-tool's command $1 (lookup, clear, store [--label=…]) on the refresh
# token's entry of a program started against the fake service at $base: its
# own entry, apart from the built-in origin's (service Parlavo, user
# refresh-token). Without $base, every such entry (clear, lookup).
desktop_secret() {
  local command=("$1")
  shift
  command+=("$@" service "Parlavo test service" user refresh-token)
  [ -n "${base:-}" ] && command+=(origin "$base")
  secret-tool "${command[@]}"
}

# Signed in as the account code keeps a session: the refresh token the fake
# service was seeded with, in the Secret Service (cleared at the exit).
desktop_store_token() {
  desktop_token=1
  printf '%s' seed-refresh-token | desktop_secret store --label="Parlavo" || fail "the refresh token could not be stored"
}

# Starts the application, the command "$@", its output in $app_log. Settings
# of the environment go before the call: PARLAVO_LOG=debug desktop_launch ...
desktop_launch() {
  "$@" >"$app_log" 2>&1 &
  app_pid=$!
}
desktop_started() {
  desktop_wait_line "$app_log" "start-up finished" || fail "the start-up did not finish"
}

# Ends the instance by a second start of $1 with --quit; it must exit
# cleanly. $2 names the instance in the failures.
desktop_quit() {
  local name="${2:-the instance}"
  timeout 30 "$1" --quit || fail "--quit to $name"
  timeout 30 tail --pid="$app_pid" -f /dev/null || fail "$name did not end"
  local code=0
  wait "$app_pid" || code=$?
  app_pid=""
  [ "$code" -eq 0 ] || fail "$name ended with $code"
}

# The instance's shown windows with exactly this title (GTK adds unmapped
# helper windows under the program's name).
desktop_shown_windows() {
  xdotool search --all --onlyvisible --pid "$app_pid" --name "^$1\$" 2>/dev/null || true
}

# Waits until the instance shows a window with exactly the title $1, at most
# $2 seconds (default 30), and prints its id. A page can report itself
# drawn before the window manager has mapped its window.
desktop_shown_window() {
  local id=""
  window_found() { id="$(desktop_shown_windows "$1" | head -n 1)"; [ -n "$id" ]; }
  desktop_until "${2:-30}" window_found "$1" || return 1
  echo "$id"
}
