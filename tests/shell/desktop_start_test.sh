#!/usr/bin/env bash
# A normal start on the test desktop with fresh XDG folders: the start-up
# marks in their order, the history database at its latest version, the
# windows (main shown, overlays built hidden), the running marker while the
# instance runs, and --quit from a second start ending it cleanly.
set -euo pipefail
parlavo="$1"
work="$(mktemp -d)"
first=""
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/run" HOME="$work/home"
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"
data="$XDG_DATA_HOME/com.parlavo.app"
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/first.log" ] && tail -n 60 "$work/first.log" >&2
  exit 1
}
# Waits for a line of the log (the event itself), at most $3 tenths of a second.
wait_for_line() {
  for _ in $(seq "${3:-600}"); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
# The instance's shown windows with exactly this title (GTK adds unmapped
# helper windows under the program's name).
shown_windows() { xdotool search --all --onlyvisible --pid "$first" --name "^$1\$" 2>/dev/null || true; }

# The desktop tests' page script is taken only with PARLAVO_TEST_HOOKS=1.
PARLAVO_TEST_PAGE_SCRIPT="$(dirname "$0")/page_watch.js" PARLAVO_LOG=debug "$parlavo" >"$work/first.log" 2>&1 &
first=$!
wait_for_line "$work/first.log" "start-up finished" || fail "the start-up did not finish"

marks="$(sed -n 's/.*\[DEBUG\] start-up: //p' "$work/first.log" | paste -sd'|')"
expected="leftover webview processes|main window|healing a mute left behind|model manager|transcription manager"
expected+="|recording manager|history database|transcribe-cpp backends|managed state|system theme|tray icon"
expected+="|tray menu|autostart registration|recording overlay window|notice overlay window|showing the main window"
[ "$marks" = "$expected" ] || fail "start-up marks: $marks"
last_mark=$(grep -n 'start-up: showing the main window' "$work/first.log" | cut -d: -f1)
finished=$(grep -n 'start-up finished' "$work/first.log" | cut -d: -f1)
[ "$finished" -gt "$last_mark" ] || fail "start-up finished before its last step"

[ "$(sqlite3 "$data/history.db" 'PRAGMA user_version')" = 18 ] || fail "history.db is not at version 18"
[ -d "$data/recordings" ] || fail "no recordings folder"
[ -f "$data/crash-reports/running" ] || fail "no running marker while the instance runs"
grep -q "tray host" "$work/first.log" || fail "no tray icon"

main=""
for _ in $(seq 100); do main="$(shown_windows Parlavo)"; [ -n "$main" ] && break; sleep 0.1; done
[ -n "$main" ] || fail "the main window is not shown"
# A hidden GTK window has no X window until it is first shown: the overlays'
# builds are read from the log.
grep -q "Recording overlay window created successfully (hidden)" "$work/first.log" || fail "no recording overlay"
grep -q "Notice overlay window created (hidden)" "$work/first.log" || fail "no notice overlay"
for title in Recording "Parlavo Notice"; do
  [ -z "$(shown_windows "$title")" ] || fail "the window '$title' is shown"
done

wait_for_line "$work/first.log" "window guard: the main window's webview reported in" 300 ||
  fail "the main page never reported in"
! grep -q "page-watch" "$work/first.log" || fail "the test page script ran in a normal start"

timeout 30 "$parlavo" --quit || fail "--quit to the running instance"
timeout 30 tail --pid="$first" -f /dev/null || fail "the instance did not end"
code=0
wait "$first" || code=$?
first=""
[ "$code" -eq 0 ] || fail "the instance ended with $code"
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
"$parlavo" --debug >"$work/second.log" 2>&1 &
first=$!
wait_for_line "$work/second.log" "start-up finished" || fail "the second start did not finish"
[ -f "$XDG_CONFIG_HOME/autostart/Parlavo.desktop" ] || fail "no log-on entry with autostart_enabled"
main=""
for _ in $(seq 100); do main="$(shown_windows Parlavo)"; [ -n "$main" ] && break; sleep 0.1; done
[ -n "$main" ] || fail "the second run's main window is not shown"
size="$(xdotool getwindowgeometry --shell "$main" | grep -E '^(WIDTH|HEIGHT)=' | paste -sd' ')"
[ "$size" = "WIDTH=930 HEIGHT=610" ] || fail "the remembered size was not restored: $size"
timeout 30 "$parlavo" --quit || fail "--quit to the second instance"
timeout 30 tail --pid="$first" -f /dev/null || fail "the second instance did not end"
wait "$first" || fail "the second instance ended with $?"
first=""
jq -e '.main | .x == 40 and .y == 30 and .width == 930 and .height == 610' "$data/.window-state.json" >/dev/null ||
  fail "the restored window state was not kept: $(cat "$data/.window-state.json")"
python3 - "$data/settings_store.json" <<'PY' || fail "--debug was stored in the settings"
import json, sys
s = json.load(open(sys.argv[1]))["settings"]
sys.exit(0 if not s.get("debug_mode", False) and s.get("log_level", "debug") != "trace" else 1)
PY
echo "desktop start: ok"
