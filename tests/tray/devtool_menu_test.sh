#!/usr/bin/env bash
# parlavo-devtool tray-menu: the menu's shape and texts from a data folder.
set -euo pipefail
tool=$1
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

expect() {  # expect WHAT EXPECTED ACTUAL
  if [[ "$2" != "$3" ]]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3" >&2
    exit 1
  fi
}
set_key() { "$tool" settings set "$1" "$2" --data-dir "$data" >/dev/null; }

expect "gate 2 while recording" "open,help,-,quit" "$("$tool" tray-menu --gate 2 --state recording)"
expect "gate 1 while recording" "cancel,-,open,copy_last_transcript,-,quit" \
  "$("$tool" tray-menu --data-dir "$data" --gate 1 --state recording)"

set_key selected_language '"fr"'
set_key microphone_priority '["Default"]'
menu=$("$tool" tray-menu --data-dir "$data" --device "Mic A" --in-use "Mic A")
expect "fr checked" "language_select:auto,language_select:de,language_select:en,language_select:fr*" \
  "$(sed -E 's/.*language_submenu\[([^]]*)\].*/\1/' <<<"$menu")"
expect "Default checks the system default" "microphone_select:default*,-,microphone_select:Mic A" \
  "$(sed -E 's/.*microphone_submenu\[([^]]*)\].*/\1/' <<<"$menu")"

set_key app_language '"DE"'
expect "DE is German" $'open\tParlavo öffnen' "$("$tool" tray-menu --data-dir "$data" --tree | head -n1)"
set_key app_language '"de-CH"'
expect "de-CH is German" $'open\tParlavo öffnen' "$("$tool" tray-menu --data-dir "$data" --tree | head -n1)"
echo ok
