#!/usr/bin/env bash
# The overlay and the notice card on the KWin test desktop: the developer
# tool's ui-harness as a native Wayland client of KWin, beside a native
# Wayland field that holds the keyboard focus. The windows are layer
# surfaces: placed at the edge and centre the overlay asks for (read back
# from KWin's own picture of the screen, 1024x768 with a black background),
# and the focus stays in the field while they are shown.
#   overlay_kwin_test.sh <parlavo-devtool> <fieldapp> <kwin-keys> <kwin-screenshot>
set -euo pipefail

devtool="$1" fieldapp="$2" kwin_keys="$3" screenshot="$4"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if [ "${PARLAVO_TEST_KWIN:-}" != 1 ]; then
  [ "${CI:-}" = true ] && { echo "FAIL: the KWin test desktop is missing under CI"; exit 1; }
  echo "no KWin test desktop (scripts/test-env/40-kwin.sh)"
  exit 77
fi
# shellcheck source=../support/kwin.sh
. "$root/tests/support/kwin.sh"
kwin_enter

work="$(mktemp -d "${TMPDIR:-/tmp}/overlay-kwin-test.XXXXXX")"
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
  echo "--- field output" >&2
  cat "$work/field" >&2 || true
  exit 1
}

# Runs "$@" until it succeeds, at most 20 seconds.
until_ok() {
  local deadline=$((SECONDS + 20))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

# The field: its messages are "<kind> <count>", then the payload on a line.
: >"$work/field"
GDK_BACKEND=wayland "$fieldapp" entry --title target >"$work/field" 2>&1 &
pids+=($!)
field_says() {
  local said
  said="$(cat "$work/field")"$'\n'
  [[ "$said" == *"$1"* ]]
}
until_ok field_says $'focus 2\nin\n' || fail "the field did not get the focus"

mkfifo "$work/in"
: >"$work/out"
"$devtool" ui-harness <"$work/in" >"$work/out" 2>"$work/err" &
pids+=($!)
exec {to_harness}>"$work/in"
send() { echo "$1" >&"$to_harness"; }
harness_says() { grep -qE -- "$1" "$work/out"; }
until_ok harness_says '^[0-9]+ ready$' || fail "the harness did not start"

# The box around what is not background in the band X Y W H of the screen,
# as WxH+X+Y in the band's coordinates.
drawn_in() {
  "$screenshot" "$1" "$2" "$3" "$4" "$work/band.ppm" &&
    convert "$work/band.ppm" -fuzz 8% -trim -format '%wx%h%X%Y' info: 2>/dev/null
}
# Waits until the band shows exactly the box $5 drawn.
expect_drawn() {
  local got=""
  drawn() { got="$(drawn_in "$1" "$2" "$3" "$4")" && [ "$got" = "$5" ]; }
  until_ok drawn "$@" || fail "band $1,$2 $3x$4 shows '$got', expected '$5'"
}

# The pill centred 28 points above the bottom edge: 344x52 at 340,688.
send "show recording"
until_ok harness_says ' mapped recording_overlay$' || fail "the overlay was not mapped"
expect_drawn 0 600 1024 168 344x52+340+88

# The focus stayed in the field: a key typed now arrives there.
"$kwin_keys" type o || fail "kwin-keys failed"
until_ok field_says $'changed 1\no\n' || fail "the key did not reach the field: the overlay took the focus"
if field_says $'focus 3\nout\n'; then fail "the field lost the focus while the overlay was shown"; fi

# Flush with the top edge.
send "position top"
send "show recording"
expect_drawn 0 0 1024 120 344x52+340+0

# The card 16 points from the right edge, above the overlay's column on this
# narrow screen; the field keeps the focus.
send "notice info notice.harness"
until_ok harness_says ' mapped notice_overlay$' || fail "the notice was not mapped"
card() { local box; box="$(drawn_in 760 400 264 360)" && [[ "$box" =~ ^([0-9]+)x[0-9]+\+0\+ ]] && ((BASH_REMATCH[1] == 248)); }
until_ok card || fail "the card is not 16 points from the right edge: $(drawn_in 760 400 264 360)"
"$kwin_keys" type k || fail "kwin-keys failed"
until_ok field_says $'changed 2\nok\n' || fail "the key did not reach the field: the notice took the focus"

send "quit"
exec {to_harness}>&-
echo "ok: overlay at the bottom and the top edge, the card at the right, the focus kept in the field"
