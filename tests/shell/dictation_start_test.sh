#!/usr/bin/env bash
# A dictation reached from a second start on the test desktop: the instance
# runs signed in at the fake service (its refresh token in the session's
# Secret Service) and past the first run; `--toggle-transcription` starts a
# recording on the private PulseAudio pipe microphone, `--cancel` ends it,
# `--undo-command` reaches command mode, and `--quit` ends the instance
# cleanly. A user's own sign-in at the real service (the built-in origin's
# entry) is left alone by an instance run against the fake: never read, sent
# or deleted.
set -euo pipefail
parlavo="$1"
service="$2"
. "$(dirname "$0")/../support/desktop.sh"
desktop_require keyring pulse

desktop_start_service "$service"
desktop_home
mkdir -p "$data"
desktop_store_token
users_token="the-users-own-token-$$"
printf '%s' "$users_token" | secret-tool store --label=Parlavo service Parlavo user refresh-token ||
  fail "the user's own token could not be stored"
desktop_cleanup_extra() { secret-tool clear service Parlavo user refresh-token; }
printf '{"settings":{"onboarding_completed":true,"recognition_mode":"hosted"}}\n' >"$data/settings_store.json"

PARLAVO_LOG=debug desktop_launch "$parlavo"
desktop_started
grep -q "The dictation pipeline is ready" "$app_log" || fail "no dictation pipeline"

timeout 30 "$parlavo" --toggle-transcription || fail "the toggle was not handed over"
desktop_wait_line "$app_log" "start path: capture armed" 30 || fail "no recording started"
! grep -q "Dictation refused" "$app_log" || fail "the dictation was refused"
grep -q "Recording session using input device: 2- Pipe Mic" "$app_log" || fail "the recording is not on the pipe microphone"

timeout 30 "$parlavo" --cancel || fail "the cancel was not handed over"
desktop_wait_line "$app_log" "Operation cancellation completed - returned to idle state" 30 ||
  fail "the dictation was not cancelled"
# The overlay showed the recording, then the cancel; the tray went back to idle.
grep -q "overlay 'recording'" "$app_log" || fail "the overlay never showed the recording"
desktop_wait_line "$app_log" "overlay 'cancelled'" 30 || fail "the overlay never showed the cancel"
desktop_wait_line "$app_log" "tray icon change \(Idle\)" 30 || fail "the tray did not go back to idle"

# The other forwarded hotkeys reach their actions: nothing was edited, so
# the undo is declined.
timeout 30 "$parlavo" --undo-command || fail "the undo was not handed over"
desktop_wait_line "$app_log" "Command mode undo declined" 30 || fail "the undo never reached command mode"

desktop_quit "$parlavo"
[ ! -e "$data/crash-reports/running" ] || fail "the clean exit left the running marker"
grep -q '"/auth/token"' <(curl -sf "$base/_fake-service/journal") || fail "the session was never restored at the fake"
[ "$(secret-tool lookup service Parlavo user refresh-token)" = "$users_token" ] ||
  fail "the user's own sign-in did not survive"
! curl -sf "$base/_fake-service/journal" | grep -qF "$users_token" || fail "the user's own token reached the fake"
echo "dictation start: ok"
