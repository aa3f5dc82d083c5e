#!/usr/bin/env bash
# The overlay and the notice card as real windows: the developer tool's
# ui-harness on the GTK host under an X server of its own at 1920x1080 (no
# window manager, so the work area is the whole screen), window geometry read
# back from the server with xdotool, event times from the harness's stamps.
#   ui_harness_test.sh <parlavo-devtool>
set -euo pipefail

devtool="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/ui-harness-test.XXXXXX")"
pids=()
cleanup() {
  exec {to_harness}>&- 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $1" >&2
  echo "--- harness output" >&2
  cat "$work/out" >&2 || true
  tail -20 "$work/err" >&2 || true
  exit 1
}

# The X server writes its display number once it accepts connections.
mkfifo "$work/displayfd"
exec {displayfd}<>"$work/displayfd"
Xvfb -displayfd "$displayfd" -screen 0 1920x1080x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
display=""
read -r -t 20 -u "$displayfd" display || true
exec {displayfd}<&-
[[ -n "$display" ]] || fail "Xvfb did not start"
export DISPLAY=":$display"

mkfifo "$work/in"
: >"$work/out"
"$devtool" ui-harness <"$work/in" >"$work/out" 2>"$work/err" &
pids+=($!)
harness=$!
exec {to_harness}>"$work/in"

# Waits for the COUNTth (default first) line of the harness matching REGEX;
# prints it.
wait_line() {
  local count="${2:-1}" line="" deadline=$((SECONDS + 20))
  while ((SECONDS < deadline)); do
    line="$(grep -E "$1" "$work/out" | sed -n "${count}p" || true)"
    if [[ -n "$line" ]]; then
      echo "$line"
      return 0
    fi
    kill -0 "$harness" 2>/dev/null || break
    sleep 0.05
  done
  fail "no line $count matching '$1'"
}
send() { echo "$1" >&"$to_harness"; }
# The geometry the X server gives the window titled exactly NAME.
geometry() {
  xdotool search --name "^$1\$" getwindowgeometry 2>/dev/null |
    sed -n 's/^ *Position: \([0-9-]*,[0-9-]*\).*/\1/p; s/^ *Geometry: //p' | paste -sd' ' || true
}
# Waits until the window NAME stands at POSITION with SIZE.
expect_geometry() {
  local name="$1" want="$2 $3" got="" deadline=$((SECONDS + 10))
  while ((SECONDS < deadline)); do
    got="$(geometry "$name")"
    [[ "$got" == "$want" ]] && return 0
    sleep 0.05
  done
  fail "'$name' at '$got', expected '$want'"
}
stamp() { cut -d' ' -f1 <<<"$1"; }

wait_line '^[0-9]+ ready$' >/dev/null

# The pill centred 28 points above the bottom edge, then flush with the top.
send "show recording"
wait_line ' mapped recording_overlay$' >/dev/null
expect_geometry Recording 788,1000 344x52
wait_line ' event show-overlay "recording"$' >/dev/null
send "hide"
hide_event="$(wait_line ' event hide-overlay null$')"
unmapped="$(wait_line ' unmapped recording_overlay$')"
delay=$(($(stamp "$unmapped") - $(stamp "$hide_event")))
((delay >= 300 && delay < 2300)) || fail "overlay unmapped ${delay} ms after hide-overlay, expected 300"
send "position top"
send "show recording"
wait_line ' mapped recording_overlay$' 2 >/dev/null
expect_geometry Recording 788,0 344x52

# An ended state stays 1.2 s, then the pill goes 300 ms after "hide-overlay".
send "outcome clipboard"
ended="$(wait_line ' event show-overlay "clipboard"$')"
hide_event="$(wait_line ' event hide-overlay null$' 2)"
unmapped="$(wait_line ' unmapped recording_overlay$' 2)"
shown_for=$(($(stamp "$hide_event") - $(stamp "$ended")))
delay=$(($(stamp "$unmapped") - $(stamp "$hide_event")))
((shown_for >= 1200 && shown_for < 3200)) || fail "hide-overlay ${shown_for} ms after the outcome, expected 1200"
((delay >= 300 && delay < 2300)) || fail "overlay unmapped ${delay} ms after hide-overlay, expected 300"

# The card in the bottom-right corner, sized to its card, hidden after 5 s.
send "notice info notice.harness"
raised="$(wait_line ' raised 1$')"
shown="$(wait_line ' event show-notice \{"id":1,')"
wait_line ' mapped notice_overlay$' >/dev/null
expect_geometry "Parlavo Notice" 1540,890 364x174
send "fit 60"
expect_geometry "Parlavo Notice" 1540,980 364x84
hidden_event="$(wait_line ' event hide-notice null$')"
unmapped="$(wait_line ' unmapped notice_overlay$')"
# The card's 5 s run from the moment the worker took it, after it was
# raised and before "show-notice" went out.
lifetime=$(($(stamp "$hidden_event") - $(stamp "$raised")))
on_screen=$(($(stamp "$hidden_event") - $(stamp "$shown")))
fade=$(($(stamp "$unmapped") - $(stamp "$hidden_event")))
((lifetime >= 5000 && on_screen < 7000)) ||
  fail "hide-notice ${lifetime} ms after the card was raised and ${on_screen} ms after show-notice, expected 5000"
((fade >= 280 && fade < 2280)) || fail "notice window unmapped ${fade} ms after hide-notice, expected 280"

send "quit"
exec {to_harness}>&-
wait "$harness" || fail "the harness ended with $?"
echo "ok: overlay and notice geometry, card lifetime ${lifetime} ms, fade ${fade} ms"
