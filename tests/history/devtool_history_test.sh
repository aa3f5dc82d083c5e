#!/usr/bin/env bash
# The history commands as the front end calls them, through `parlavo-devtool
# cmd` on a data folder: each answer and the event the window receives.
set -u
devtool=$1
failures=0
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Runs `cmd NAME [ARGS] --events` on the data folder; sets $answer to the
# envelope and $events to the event lines.
call() {
  local out
  out=$("$devtool" cmd "$@" --data-dir "$data" --events 2>/dev/null)
  answer=$(tail -n 1 <<<"$out")
  events=$(sed '$d' <<<"$out")
}

first=$("$devtool" history-add "first words" --data-dir "$data" 2>/dev/null) || fail "history-add first"
second=$("$devtool" history-add "second words" --data-dir "$data" 2>/dev/null) || fail "history-add second"
first_id=$(jq .id <<<"$first")
second_id=$(jq .id <<<"$second")

call get_history_entries '{"cursor":null,"limit":1}'
[[ $(jq -c '.value.Ok // .value | [(.entries | map(.transcription_text)), .has_more]' <<<"$answer") == '[["second words"],true]' ]] ||
  fail "first page: $answer"
[[ -z "$events" ]] || fail "a page sends no event: $events"

call toggle_history_entry_saved "{\"id\":$first_id}"
[[ $(jq -c .ok <<<"$answer") == true ]] || fail "toggle: $answer"
[[ "$events" == "event history-update-payload {\"action\":\"toggled\",\"id\":$first_id}" ]] || fail "toggle event: $events"

call delete_history_entry "{\"id\":$second_id}"
[[ $(jq -c .ok <<<"$answer") == true ]] || fail "delete: $answer"
[[ "$events" == "event history-update-payload {\"action\":\"deleted\",\"id\":$second_id}" ]] || fail "delete event: $events"

call clear_history
[[ "$answer" == '{"ok":true,"value":1}' ]] || fail "clear: $answer"
[[ "$events" == 'event history-update-payload {"action":"cleared"}' ]] || fail "clear event: $events"

call get_history_entries '{"cursor":null,"limit":10}'
[[ $(jq -c '.value.Ok // .value | [(.entries | length), .has_more]' <<<"$answer") == '[0,false]' ]] || fail "after clear: $answer"

exit $((failures > 0))
