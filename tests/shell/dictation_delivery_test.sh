#!/usr/bin/env bash
# Command mode in the running instance on the test desktop (set up as the
# end-to-end dictations are: tests/e2e/harness.sh): a selection in fieldapp's
# entry, `--toggle-command-mode` pressed and released from second starts
# around a spoken instruction, and the fake service's command editing turns
# the selection into its answer in the field. A whole dictation from second
# starts is scenario e2e.on_device.
set -euo pipefail
. "$(dirname "$0")/../e2e/harness.sh"
e2e_require_desktop

e2e_prepare '{"post_process_enabled":true}'
e2e_start_app

e2e_script POST /v1/command '{"status":200,"json":{"text":"HELLO","refined_by":"m1"}}'
"$E2E_FIELDAPP" entry --title "Command target" --text "say hello there" --select 4 9 >"$work/field.out" &
e2e_field=$!
desktop_wait_line "$work/field.out" "^in$" 30 || fail "the entry never took the focus"
armed="$(e2e_mark "start path: capture armed")"
timeout 30 "$E2E_PARLAVO" --toggle-command-mode || fail "the command-mode press was not handed over"
e2e_wait_log "start path: capture armed" "$armed" 30 || fail "no instruction recording started"
e2e_speak "$E2E_SPEECH"
timeout 30 "$E2E_PARLAVO" --toggle-command-mode || fail "the command-mode release was not handed over"
desktop_until 60 e2e_field_is "say HELLO there" || fail "the command's edit never reached the field: '$(e2e_field_text)'"
[ "$(e2e_journal | jq -r '[.[] | select(.path=="/v1/command")][0].body | fromjson | .text')" = hello ] ||
  fail "the command was not sent the selection"

e2e_quit
echo "command mode: ok"
