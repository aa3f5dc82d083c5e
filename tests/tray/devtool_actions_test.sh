#!/usr/bin/env bash
# parlavo-devtool tray-action over a data folder's settings and history.db on
# the test display: the microphone switch, recognition without a model, the
# copy of the last dictation to the real clipboard, the help page, quit.
set -euo pipefail
tool=$1
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no display (run under the desktop test environment)" >&2; exit 1; }
data=$(mktemp -d)
served=""
trap '[ -n "$served" ] && { exec 3>&- || true; wait "$served" 2>/dev/null || true; }; rm -rf "$data"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() { [[ "$2" == "$3" ]] || fail "$1: expected [$2], got [$3]"; }
set_key() { "$tool" settings set "$1" "$2" --data-dir "$data" >/dev/null; }
get_key() { "$tool" settings load --data-dir "$data" | python3 -c "import json,sys; print(json.dumps(json.load(sys.stdin)['$1']))"; }
action() { "$tool" tray-action "$@" --data-dir "$data"; }

# Microphone switches: the clicked entry first, "default" folded over case.
for row in '["A","default","B"]|B|["B", "A", "default"]' '["A","DEFAULT"]|default|["default", "A"]'; do
  IFS='|' read -r before clicked after <<<"$row"
  set_key microphone_priority "$before"
  action "microphone_select:$clicked" >/dev/null
  expect "switch to $clicked from $before" "$after" "$(get_key microphone_priority)"
done

# Local recognition without a model: the card, and the setting stays.
set_key recognition_mode '"hosted"'
expect "local without a model" "notice warning notice.recognitionNeedsTierTitle notice.recognitionNeedsTier open_recognition" \
  "$(action recognition_select:local | grep '^notice')"
expect "still hosted" '"hosted"' "$(get_key recognition_mode)"

# The last dictation to the clipboard: cleaned text, raw text once reverted.
"$tool" history-add "um so the raw text" --data-dir "$data" >/dev/null
set_reverted() {
  python3 - "$data/history.db" "$1" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("UPDATE transcription_history SET post_processed_text = 'The cleaned text.', polish_reverted = ? "
           "WHERE id = (SELECT MAX(id) FROM transcription_history)", (int(sys.argv[2]),))
db.commit()
PY
}
copy_and_read() {
  rm -f "$data/in" && mkfifo "$data/in"
  action copy_last_transcript --x11-clipboard <"$data/in" >"$data/copy.out" &
  served=$!
  exec 3>"$data/in"
  for _ in $(seq 400); do
    grep -qx done "$data/copy.out" 2>/dev/null && break
    kill -0 "$served" 2>/dev/null || fail "the tool ended early: $(cat "$data/copy.out")"
    sleep 0.05
  done
  xclip -o -selection clipboard
  exec 3>&-
  wait "$served"
  served=""
}
set_reverted 0
expect "cleaned text copied" "The cleaned text." "$(copy_and_read)"
set_reverted 1
expect "raw text copied when reverted" "um so the raw text" "$(copy_and_read)"

# Help in the interface language's page language: DE is German here.
set_key app_language '"DE"'
expect "help for DE" "open https://help.example/de/" "$(action help --help-base https://help.example | grep '^open')"

# Quit: the shell's exit path with code 0.
out=$(action quit)
expect "quit" "exit 0" "$(grep '^exit' <<<"$out")"
echo ok
