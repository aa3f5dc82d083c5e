#!/usr/bin/env bash
# A normal start on the test desktop with fresh XDG folders: the start-up
# marks in their order, the history database at its latest version, the
# windows (main shown, overlays built hidden), the running marker while the
# instance runs, --quit from a second start ending it cleanly, a hidden
# start on a desktop without a tray host showing the main window, Ctrl+C
# ending it as cleanly, and a start over a settings store that is no
# regular file.
set -euo pipefail
parlavo="$1"
. "$(dirname "$0")/../support/desktop.sh"
desktop_home
main_shown() { main="$(desktop_shown_windows Parlavo)"; [ -n "$main" ]; }

# The desktop tests' page script is taken only with PARLAVO_TEST_HOOKS=1.
PARLAVO_TEST_PAGE_SCRIPT="$(dirname "$0")/page_watch.js" PARLAVO_LOG=debug desktop_launch "$parlavo"
desktop_started

marks="$(sed -n 's/.*\[DEBUG\] start-up: //p' "$app_log" | paste -sd'|')"
expected="leftover webview processes|main window|healing a mute left behind|model manager|transcription manager"
expected+="|recording manager|history database|transcribe-cpp backends|managed state|system theme|tray icon"
expected+="|tray menu|autostart registration|recording overlay window|notice overlay window|showing the main window"
[ "$marks" = "$expected" ] || fail "start-up marks: $marks"
last_mark=$(grep -n 'start-up: showing the main window' "$app_log" | cut -d: -f1)
finished=$(grep -n 'start-up finished' "$app_log" | cut -d: -f1)
[ "$finished" -gt "$last_mark" ] || fail "start-up finished before its last step"

# The program may be writing: the read waits for it.
version="$(sqlite3 -cmd ".timeout 10000" "$data/history.db" 'PRAGMA user_version')"
[ "$version" = 18 ] || fail "history.db is not at version 18"
[ -d "$data/recordings" ] || fail "no recordings folder"
[ -f "$data/crash-reports/running" ] || fail "no running marker while the instance runs"
# The indicator tells whether a tray host took it once the session bus has
# answered, which may come after the start-up's last mark.
desktop_wait_line "$app_log" "tray host" 30 || fail "no tray icon"

desktop_until 10 main_shown || fail "the main window is not shown"
# A hidden GTK window has no X window until it is first shown: the overlays'
# builds are read from the log.
grep -q "Recording overlay window created successfully (hidden)" "$app_log" || fail "no recording overlay"
grep -q "Notice overlay window created (hidden)" "$app_log" || fail "no notice overlay"
for title in Recording "Parlavo Notice"; do
  [ -z "$(desktop_shown_windows "$title")" ] || fail "the window '$title' is shown"
done

desktop_wait_line "$app_log" "window guard: the main window's webview reported in" 30 ||
  fail "the main page never reported in"
! grep -q "page-watch" "$app_log" || fail "the test page script ran in a normal start"

desktop_quit "$parlavo"
[ ! -e "$data/crash-reports/running" ] || fail "the clean exit left the running marker"
grep -q "\[parlavo_app_lib::startup_watch\]\[INFO\] start-up finished" "$data/logs/parlavo.log" ||
  fail "the log file did not get the start-up's lines"

# The main window's size and position were kept at the exit, the overlays'
# never; the next run opens the window where the file says.
jq -e '.main.width > 0 and (has("recording_overlay") | not) and (has("notice_overlay") | not)' \
  "$data/.window-state.json" >/dev/null || fail "window state: $(cat "$data/.window-state.json" 2>&1)"
jq '.main = {"x": 40, "y": 30, "width": 930, "height": 610, "maximized": false}' "$data/.window-state.json" \
  >"$work/window-state.json" && mv "$work/window-state.json" "$data/.window-state.json"

# A second run with log-on start switched on in the settings and --debug:
# the log-on entry is written, and --debug is never stored.
python3 - "$data/settings_store.json" <<'PY'
import json, sys
path = sys.argv[1]
store = json.load(open(path))
store["settings"]["autostart_enabled"] = True
json.dump(store, open(path, "w"))
PY
app_log="$work/second.log"
desktop_launch "$parlavo" --debug
desktop_wait_line "$app_log" "start-up finished" || fail "the second start did not finish"
[ -f "$XDG_CONFIG_HOME/autostart/Parlavo.desktop" ] || fail "no log-on entry with autostart_enabled"
desktop_until 10 main_shown || fail "the second run's main window is not shown"
size="$(xdotool getwindowgeometry --shell "$main" | grep -E '^(WIDTH|HEIGHT)=' | paste -sd' ')"
[ "$size" = "WIDTH=930 HEIGHT=610" ] || fail "the remembered size was not restored: $size"
desktop_quit "$parlavo" "the second instance"
jq -e '.main | .x == 40 and .y == 30 and .width == 930 and .height == 610' "$data/.window-state.json" >/dev/null ||
  fail "the restored window state was not kept: $(cat "$data/.window-state.json")"
python3 - "$data/settings_store.json" <<'PY' || fail "--debug was stored in the settings"
import json, sys
s = json.load(open(sys.argv[1]))["settings"]
sys.exit(0 if not s.get("debug_mode", False) and s.get("log_level", "debug") != "trace" else 1)
PY
# The test desktop has no tray host: a hidden start would leave nothing on
# screen, so the main window is shown and the log says why.
app_log="$work/hidden.log"
desktop_launch "$parlavo" --start-hidden
desktop_started
grep -q "A hidden start was asked for, but no tray host shows the tray icon" "$app_log" ||
  fail "the hidden start without a tray host was not explained"
desktop_until 10 main_shown || fail "the hidden start without a tray host left no window on screen"
desktop_quit "$parlavo" "the hidden start"

# Ctrl+C in a terminal signals the whole process group, the web processes
# with the program: a clean exit, and their end is no crash to recover from.
app_log="$work/interrupted.log"
setsid "$parlavo" >"$app_log" 2>&1 &
app_pid=$!
desktop_started
desktop_wait_line "$app_log" "window guard: the main window's webview reported in" 30 ||
  fail "the interrupted start's main page never reported in"
kill -INT -- "-$app_pid"
timeout 30 tail --pid="$app_pid" -f /dev/null || fail "Ctrl+C did not end the instance"
code=0
wait "$app_pid" || code=$?
app_pid=""
[ "$code" -eq 0 ] || fail "Ctrl+C: the instance ended with $code"
grep -q "SIGINT received; shutting down" "$app_log" || fail "Ctrl+C was not taken as a shutdown"
! grep -qE "reloading the page" "$app_log" || fail "Ctrl+C: $(grep -E 'web process' "$app_log")"
[ ! -e "$data/crash-reports/running" ] || fail "Ctrl+C left the running marker"
# A settings store that is a symlink to /dev/zero (which never ends) or a
# folder is an unreadable store: the start goes on as with none, says why,
# and keeps the thing itself aside, unread.
for kind in zero folder; do
  rm -rf "$data/settings_store.json"
  case "$kind" in
    zero) ln -s /dev/zero "$data/settings_store.json"; cause="a device" ;;
    folder) mkdir "$data/settings_store.json"; cause="a folder" ;;
  esac
  app_log="$work/store-$kind.log"
  desktop_launch "$parlavo"
  desktop_started
  grep -q "could not be read because it is not a regular file ($cause); kept it as $data/settings_store.json.corrupt-" \
    "$app_log" || fail "the $kind store was not set aside: $(grep 'settings store' "$app_log")"
  desktop_quit "$parlavo" "the start with the $kind store"
  jq -e '.settings | type == "object"' "$data/settings_store.json" >/dev/null || fail "no fresh store after the $kind one"
  aside="$(ls -d "$data"/settings_store.json.corrupt-* | tail -n 1)"
  case "$kind" in
    zero) [ "$(readlink "$aside")" = /dev/zero ] || fail "the link was not kept as it was" ;;
    folder) [ -d "$aside" ] || fail "the folder was not kept as it was" ;;
  esac
  rm -rf "$data"/settings_store.json.corrupt-*
done
echo "desktop start: ok"
