#!/usr/bin/env bash
# The diagnostics rows through `parlavo-devtool cmd` against the fake service:
# a support message with a dictation and its recording, the checks that end a
# message before any request, and the crash rows.
# Usage: devtool_diagnostics_test.sh DEVTOOL FAKE_SERVICE
set -euo pipefail
devtool=$1
service=$2
work=$(mktemp -d)
coproc svc { exec "$service" --port 0 --data "$work/service"; }
svc_pid=$svc_PID
trap 'exec {svc[1]}>&- 2>/dev/null || true; wait "$svc_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
read -r line <&"${svc[0]}"
base=$(jq -r .base <<<"$line")
fail() { echo "FAIL: $*" >&2; exit 1; }
data="$work/data"
mkdir -p "$data/recordings"
head -c 1024 /dev/urandom >"$data/recordings/one.wav"
"$devtool" history-add "the dictated words" --data-dir "$data" --file one.wav >/dev/null 2>&1

run() { "$devtool" cmd "$@" --data-dir "$data" --service-base "$base" --refresh-token seed-refresh-token 2>/dev/null; }
messages() { curl -sf "$base/_fake-service/journal" | jq '[.[] | select(.path == "/v1/messages")] | length'; }
expect() {  # expected-envelope expected-status command args...
  local want=$1 want_status=$2
  shift 2
  set +e
  got=$(run "$@")
  status=$?
  set -e
  [[ $got == "$want" && $status -eq $want_status ]] || fail "$* gave $got (exit $status), expected $want (exit $want_status)"
}

expect '{"ok":true,"value":null}' 0 send_message '{"kind":"support","body":" hi ","includeLog":false,"dictation":[1,true]}'
sent=$(curl -sf "$base/_fake-service/journal" | jq -c '[.[] | select(.path == "/v1/messages")][0].body | fromjson')
[[ $(jq -r .body <<<"$sent") == hi ]] || fail "body: $sent"
[[ $(jq -c 'keys_unsorted' <<<"$sent") == '["kind","body","app_version","os","locale","dictation"]' ]] || fail "members: $sent"
[[ $(jq -c '.dictation | keys_unsorted' <<<"$sent") == '["raw","text","audio"]' ]] || fail "dictation members: $sent"
jq -r .dictation.audio <<<"$sent" | base64 -d | cmp - "$data/recordings/one.wav" || fail "the recording did not arrive whole"

# Checks that end the call before any request.
before=$(messages)
expect '{"ok":false,"error":"rejected"}' 1 send_message "{\"kind\":\"feedback\",\"body\":\"$(printf 'a%.0s' $(seq 4001))\",\"includeLog\":false}"
set +e
run send_message '{"kind":"spam","body":"hi","includeLog":false}' >/dev/null; [[ $? -eq 2 ]] || fail "kind spam was not an argument error"
run send_message '{"kind":"support","body":"hi","includeLog":false,"dictation":[1]}' >/dev/null; [[ $? -eq 2 ]] || fail "[1] was not an argument error"
set -e
expect '{"ok":false,"error":"dictation_gone"}' 1 send_message '{"kind":"support","body":"","includeLog":false,"dictation":{"id":99,"include_audio":false}}'
# A sparse 4 GiB recording is judged by its size, not read.
truncate -s 4G "$data/recordings/one.wav"
expect '{"ok":false,"error":"audio_too_long"}' 1 send_message '{"kind":"support","body":"hi","includeLog":true,"dictation":[1,true]}'
[[ $(messages) -eq $before ]] || fail "a request went out for a message that should have stopped"

# Crash rows.
expect '{"ok":true,"value":null}' 0 report_window_error '{"message":"TypeError in /home/anna/x.js","source":"x.js:1"}'
id=$(run crash_reports_pending | jq -r '.value[0].id')
[[ $(run crash_reports_pending | jq -r '.value[0].message') == "TypeError in /home/…/x.js" ]] || fail "window error not scrubbed"
# Signed out: the report stays.
set +e
got=$("$devtool" cmd crash_report_send "{\"id\":\"$id\"}" --data-dir "$data" --service-base "$base" --refresh-token "" 2>/dev/null)
set -e
[[ $got == '{"ok":false,"error":"not_signed_in"}' ]] || fail "signed-out send gave $got"
[[ -f $data/crash-reports/$id.json ]] || fail "the report went away on a failed send"
# The seeded refresh token rotates at each use: seed the account afresh.
curl -sf -X POST "$base/_fake-service/reset" >/dev/null
expect '{"ok":true,"value":null}' 0 crash_report_send "{\"id\":\"$id\"}"
[[ $(curl -sf "$base/_fake-service/journal" | jq -r '[.[] | select(.path == "/v1/messages")][0].body | fromjson | .kind') == crash ]] \
  || fail "the report did not go out as a crash message"
[[ ! -f $data/crash-reports/$id.json ]] || fail "a sent report stayed"
expect '{"ok":true,"value":null}' 0 report_window_error '{"message":"again"}'
expect '{"ok":true,"value":null}' 0 update_crash_reports '{"choice":"never"}'
[[ $(run crash_reports_pending | jq '.value | length') -eq 0 ]] || fail "never left reports waiting"
set +e
run update_crash_reports '{"choice":"sometimes"}' >/dev/null; [[ $? -eq 2 ]] || fail "an unknown choice was stored"
set -e
# A report that is already gone is discarded all the same.
expect '{"ok":true,"value":null}' 0 crash_report_discard '{"id":"1-panic-0"}'

# Switching the usage counters on starts a flush of the past days.
mkdir -p "$data/telemetry"
printf '{"day":"2026-01-05","app_version":"1.0.5","os":"Linux 6.1.0","dictations":3,"local_dictations":1,"stream_failed":0,"upload_failed":0,"local_fallback":0,"mic_dead":0,"speech_ms":900}' \
  >"$data/telemetry/2026-01-05.json"
curl -sf -X POST "$base/_fake-service/reset" >/dev/null
expect '{"ok":true,"value":null}' 0 update_telemetry_enabled '{"enabled":true}'
[[ $(curl -sf "$base/_fake-service/journal" | jq -c '[.[] | select(.path == "/v1/telemetry")][0].body | fromjson | .days | map(.day)') == '["2026-01-05"]' ]] \
  || fail "switching on sent no flush"
[[ ! -e $data/telemetry/2026-01-05.json ]] || fail "a delivered day stayed"
echo "devtool diagnostics passed"
