#!/usr/bin/env bash
# `parlavo-devtool hotkey` prints the stored and display forms of a binding,
# or the parser's error with a failing exit status.
set -euo pipefail
devtool="$1"

check() {
  local input="$1" want="$2" want_status="$3" out status=0
  out="$("$devtool" hotkey "$input")" || status=$?
  if [ "$out" != "$want" ] || [ "$status" -ne "$want_status" ]; then
    echo "FAIL: hotkey '$input' gave '$out' (exit $status), wanted '$want' (exit $want_status)"
    exit 1
  fi
}

check " Ctrl + SPACE " "binding=ctrl+space display=Ctrl+Space" 0
check "delete" "binding=delete display=Delete" 0
check "shift+ctrl_left" "binding=ctrl_left+shift display=CtrlLeft+Shift" 0
check "ctrl+a+foo" "Invalid hotkey format: Multiple keys specified: already have a key, found 'foo'" 1
check "ctrl+Bogus" "Unknown key: Bogus" 1
check " + " "Hotkey cannot be empty (must have at least a key or modifiers)" 1
echo "ok"
