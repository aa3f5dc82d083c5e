#!/usr/bin/env bash
# `make run` on a desktop as a new user meets it: scripts/run-main on the
# test desktop, with the stand-in browser of the harness as the desktop's
# default browser (in the user's folders, which run-main keeps readable) and
# a build tree of this test's own around this build's programs. The script
# starts the stand-in service and names its address; the first start shows
# the first-run guide, which is gone through by its buttons
# (tests/e2e/guide_walk.js): the sign-in in the browser completes, the light
# tier downloads from the stand-in; then one dictation by the hotkey arrives
# in fieldapp's focused entry. A second run-main meanwhile finds the same
# stand-in and hands over to the running instance. `parlavo --quit` ends
# Parlavo, run-main ends with it and the stand-in service is gone. A run-main
# after that keeps the folder: no guide, still signed in. Nothing was written
# into the user's own folders; the guide's log-on entry is in run-main's,
# while the browser the sign-in opened ran in the user's folders.
set -euo pipefail
. "$(dirname "$0")/harness.sh"
e2e_require_desktop
run_main="$E2E_DIR/../../scripts/run-main"
build="$(cd "$(dirname "$E2E_PARLAVO")/.." && pwd)"

# run-main's own child, Parlavo, when the test ends early, and the hotkey's
# keys, which a failure can leave held on the display the next tests use.
desktop_cleanup_extra() {
  local child
  e2e_release_keys
  for child in $(ps -o pid= --ppid "${app_pid:-0}" 2>/dev/null); do kill "$child" 2>/dev/null || true; done
  [ -n "$e2e_microphone" ] && kill "$e2e_microphone" 2>/dev/null || true
  [ -n "$e2e_field" ] && kill "$e2e_field" 2>/dev/null || true
}

e2e_start_microphone
e2e_home
# The browser notes the folders it was started in before it follows the
# sign-in; they are the user's, not run-main's.
folder_vars='^XDG_(CONFIG|DATA|CACHE)_(HOME|DIRS)='
sed -i "2i env | grep -E '$folder_vars' | sort >\"$work/browser.env\"" "$work/browser"
desktop_secret clear 2>/dev/null || true
mkdir -p "$work/build"
ln -s "$build/bin" "$work/build/bin"
ln -s "$E2E_MODELS" "$work/build/engine-models"
home="$work/build/run-main"
data="$home/data/com.parlavo.app"
mkdir -p "$XDG_CACHE_HOME"
user_folders="$(find "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" | sort)"
user_env="$(env | grep -E "$folder_vars" | sort || true)"
watch="$work/guide_walk.js"
cp "$E2E_DIR/guide_walk.js" "$watch"

# Starts run-main, waits for its line naming the stand-in and for the
# start-up; sets $base.
start_run_main() {
  PARLAVO_TEST_HOOKS=1 PARLAVO_TEST_PAGE_SCRIPT="$watch" PARLAVO_LOG=debug desktop_launch bash "$run_main" "$work/build"
  desktop_wait_line "$app_log" "stand-in of the maker's service is running at" 30 || fail "run-main named no stand-in service"
  base="$(grep -oE "running at http://127\.0\.0\.1:[0-9]+" "$app_log" | head -n 1 | sed 's/^running at //')"
  [ "$(grep -c "stand-in of the maker's service" "$app_log")" -eq 1 ] || fail "more than one line about the stand-in"
  desktop_started
}
service_pid() { jq -r .pid "$home/service.json"; }
walked() { sed -n 's/.*page-watch main \(guide .*\|app\)$/\1/p' "$app_log" | paste -sd'|'; }

# ---- the first start: the guide ---------------------------------------------
start_run_main
pid="$(service_pid)"
curl -sf -o /dev/null "$base/health" || fail "the stand-in at $base does not answer"
desktop_wait_line "$app_log" "page-watch main guide Welcome to Parlavo" 60 ||
  fail "the first-run guide did not open on its account step: $(walked)"
desktop_wait_line "$app_log" "page-watch main toast Signed in\.$" 60 || fail "the sign-in did not complete: $(walked)"
desktop_wait_line "$app_log" "page-watch main guide (Check microphone|No microphone found)$" 60 ||
  fail "the sign-in did not lead on to the microphone: $(walked)"
grep -q "^$base/login" "$work/browser.log" || fail "the sign-in page never opened in the browser"
[ "$(cat "$work/browser.env")" = "$user_env" ] ||
  fail "the browser did not start in the user's folders: $(cat "$work/browser.env") (the user's: $user_env)"
desktop_wait_line "$app_log" "page-watch main guide Recognition on this device" 60 ||
  fail "the microphone step did not lead on: $(walked)"
desktop_wait_line "$app_log" "Successfully downloaded model tier-light" 120 || fail "the light tier was not downloaded"
curl -sf "$base/_fake-service/journal" | jq -e '[.[] | select(.method == "GET" and (.target | startswith("/releases/models/parlavo-tier-light-1.0.0.gguf")))] | length > 0' \
  >/dev/null || fail "the tier did not come from the stand-in"
[ -s "$data/models/parlavo-tier-light-1.0.0.gguf" ] && [ ! -L "$data/models/parlavo-tier-light-1.0.0.gguf" ] ||
  fail "the downloaded tier is not in the models folder"
desktop_wait_line "$app_log" "page-watch main guide dictation " 60 || fail "the dictation step never came: $(walked)"
sed -n 's/.*page-watch main guide dictation /the guide shows: /p' "$app_log" | head -n 1
desktop_wait_line "$app_log" "page-watch main app$" 60 || fail "the guide did not end in the application: $(walked)"

# ---- one dictation into the focused field -------------------------------------
desktop_wait_line "$app_log" "The input simulator was initialised" 30 || fail "no key simulator"
desktop_wait_line "$app_log" "shortcuts initialized" 30 || fail "the hotkeys were not registered"
e2e_focus_field
armed="$(e2e_mark "start path: capture armed")"
xdotool keydown ctrl+space
e2e_wait_log "start path: capture armed" "$armed" 30 || fail "holding the hotkey started no recording"
e2e_speak "$E2E_SPEECH"
xdotool keyup space keyup ctrl
e2e_wait_field "dashwood" 60 || fail "the dictation never reached the field"
e2e_check_words "$(e2e_reference "$E2E_SPEECH")" "$(e2e_field_text)"
# "Dictate raw" on the device: no text of it went to the stand-in.
refined="$(curl -sf "$base/_fake-service/journal" | jq '[.[] | select(.target == "/v1/refine")] | length')"
[ "$refined" = 0 ] || fail "a dictation without the clean-up sent its text for refinement"

# ---- make run again while it runs: the same stand-in, the same instance --------
again="$(timeout 60 bash "$run_main" "$work/build" 2>&1)" || fail "a second make run failed: $again"
grep -q "running at $base (started by an earlier make run" <<<"$again" || fail "the second make run did not find the stand-in: $again"
curl -sf -o /dev/null "$base/health" || fail "the second make run stopped the first one's stand-in"
kill -0 "$app_pid" 2>/dev/null || fail "the second make run ended the first"

# ---- --quit ends Parlavo, run-main and the stand-in ---------------------------
desktop_quit "$E2E_PARLAVO" "make run"
! kill -0 "$pid" 2>/dev/null || fail "the stand-in service $pid outlived Parlavo"
! curl -sf -o /dev/null --max-time 5 "$base/health" || fail "the stand-in still answers at $base"
[ ! -e "$home/service.json" ] || fail "run-main left its record of the stand-in"

# ---- a second run keeps the folder and the sign-in ----------------------------
: >"$app_log"
start_run_main
desktop_wait_line "$app_log" "page-watch main (app|guide .*)$" 60 || fail "the main window showed nothing"
desktop_wait_line "$app_log" "page-watch main app$" 30 || fail "the second start did not open the application: $(walked)"
if walked | tr '|' '\n' | grep -q '^guide'; then fail "the second start showed: $(walked)"; fi
# Ended from outside (TERM here: a job started in the background, as this
# one, ignores Ctrl+C's INT, which run-main in a terminal takes the same
# way): run-main asks Parlavo to quit, and both end cleanly.
pid="$(service_pid)"
kill -TERM "$app_pid"
timeout 30 tail --pid="$app_pid" -f /dev/null || fail "make run did not end when asked to"
code=0
wait "$app_pid" || code=$?
app_pid=""
[ "$code" -eq 0 ] || fail "make run ended with $code when asked to end"
grep -q "Parlavo: no running instance" "$app_log" && fail "Parlavo had ended before it was asked to quit"
! kill -0 "$pid" 2>/dev/null || fail "the stand-in service outlived the second make run"

# The user's own folders hold what the test put there, nothing more.
[ "$(find "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" | sort)" = "$user_folders" ] ||
  fail "make run wrote into the user's folders: $(find "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" | sort)"
# The guide's log-on start lands in run-main's configuration folder.
ls "$home"/config/autostart/*.desktop >/dev/null 2>&1 || fail "no log-on entry in run-main's folder"
echo "make run: ok"
