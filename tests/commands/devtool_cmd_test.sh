#!/usr/bin/env bash
# `parlavo-devtool cmd` and `catalogue --json`: the envelope, the exit codes
# and the table's names.
set -u
devtool=$1
names=$2
failures=0

expect() {  # expect WANT_OUTPUT WANT_CODE ARGS...
  local want=$1 want_code=$2
  shift 2
  local got code
  got=$("$devtool" "$@" 2>/dev/null)
  code=$?
  if [[ "$got" != "$want" || $code -ne $want_code ]]; then
    echo "FAIL: cmd $*"
    echo "  want ($want_code): $want"
    echo "  got  ($code): $got"
    failures=$((failures + 1))
  fi
}

catalogue=$("$devtool" catalogue --json)
counts=$(jq -c '[length,(map(select(.mode=="sync"))|length)]' <<<"$catalogue")
[[ "$counts" == "[181,112]" ]] || { echo "FAIL: catalogue counts $counts"; failures=$((failures + 1)); }
diff <(jq -r '.[].name' <<<"$catalogue") "$names" || { echo "FAIL: catalogue names"; failures=$((failures + 1)); }

expect '{"ok":false,"error":"command Open_help not found"}' 2 cmd Open_help
expect '{"ok":true,"value":false}' 0 cmd is_laptop
for bad in '{"id":1.5}' '{"id":-1}' '{"id":"3"}' '{}'; do
  got=$("$devtool" cmd dismiss_notice "$bad" 2>/dev/null)
  code=$?
  if [[ $code -ne 2 || "$got" != '{"ok":false,"error":"invalid args `id` for command `dismiss_notice`: '* ]]; then
    echo "FAIL: dismiss_notice $bad -> ($code) $got"
    failures=$((failures + 1))
  fi
done
expect '{"ok":true,"value":null}' 0 cmd dismiss_notice '{"id":4294967295,"x":1}'
expect '{"ok":false,"error":"managed state `dictionary` for command `update_custom_words` is missing"}' 1 \
  cmd update_custom_words '{"words":[]}'
expect '{"ok":false,"error":"managed state `account` for command `account_sign_in` is missing"}' 1 \
  cmd account_sign_in '{"register":false}'
expect '{"ok":false,"error":"managed state `history` for command `clear_history` is missing"}' 1 cmd clear_history
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
expect '{"ok":true,"value":0}' 0 cmd clear_history --data-dir "$data"
expect '{"ok":false,"error":"invalid args `id` for command `delete_history_entry`: invalid type: string \"7\", expected i64"}' 2 \
  cmd delete_history_entry '{"id":"7"}'

# Settings through the store of a data folder, with the events the window got.
expect '{"ok":true,"value":null}' 0 cmd change_sound_theme_setting '{"theme":"Pop"}' --data-dir "$data"
theme=$(jq -c .settings.sound_theme "$data/settings_store.json")
[[ "$theme" == '"marimba"' ]] || { echo "FAIL: sound theme stored as $theme"; failures=$((failures + 1)); }
expect $'event settings-changed {"setting":"start_hidden","value":true}\n{"ok":true,"value":null}' 0 \
  cmd change_start_hidden_setting '{"enabled":true}' --events --data-dir "$data"
expect '{"ok":true,"value":null}' 0 cmd change_ptt_setting '{"enabled":true}' --events --data-dir "$data"
expect '{"ok":true,"value":null}' 0 cmd set_log_level '{"level":"WARN"}' --data-dir "$data"
level=$(jq -c .settings.log_level "$data/settings_store.json")
[[ "$level" == '"warn"' ]] || { echo "FAIL: log level stored as $level"; failures=$((failures + 1)); }
"$devtool" cmd set_log_level '{"level":6}' --data-dir "$data" >/dev/null 2>&1
[[ $? -eq 2 ]] || { echo "FAIL: set_log_level 6 was not refused"; failures=$((failures + 1)); }

# The model and tier rows on the managers of the data folder; the answer
# keeps the record's key order.
expect '{"ok":true,"value":{"is_loaded":false,"current_model":null}}' 0 cmd get_model_load_status --data-dir "$data"
expect '{"ok":false,"error":"not_installed"}' 1 cmd tier_activate '{"tierId":"tier-light"}' --data-dir "$data"
expect '{"ok":false,"error":"unknown_tier"}' 1 cmd tier_delete '{"tierId":"tier-medium"}' --data-dir "$data"
offer=$("$devtool" cmd tier_options --data-dir "$data" 2>/dev/null |
  jq -c '[.value[].id, ([.value[] | select(.recommended)] | length)]')
[[ "$offer" == '["tier-light",1]' || "$offer" == '["tier-strong","tier-light",1]' ]] ||
  { echo "FAIL: tier_options offered $offer"; failures=$((failures + 1)); }

[[ $failures -eq 0 ]] && echo "devtool cmd: all checks passed"
exit $((failures > 0))
