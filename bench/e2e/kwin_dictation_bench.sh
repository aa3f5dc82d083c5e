#!/usr/bin/env bash
# Whole dictations on KWin beside the same on the X11 desktop, in one run:
# the hotkey (ctrl+space) held while the sample recording (7.1 s) plays
# into the pipe microphone, released, and the time until the field reports
# the text.
#   x11    XTest holds the key, fieldapp's entry on the X11 desktop
#   kwin   KWin's fake input holds it (the GlobalShortcuts portal reports
#          it), fieldapp's entry as a native Wayland client, the paste by
#          the RemoteDesktop portal
# One dictation first in each instance, not counted. Also the time from a
# recording's start (--toggle-transcription) until its cancel key is bound
# through the portal.
#
#   export TEST_ENV_DIR=$(mktemp -d); for s in scripts/test-env/*.sh; do . $s; done
#   bash bench/e2e/kwin_dictation_bench.sh build [N]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
runs="${2:-5}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
. "$root/tests/e2e/harness.sh" "$build/bin/parlavo" "$build/bin/fake-service" "$build/bin/parlavo-devtool" \
  "$build/bin/fieldapp" "$build/engine-models"
. "$root/tests/e2e/kwin_harness.sh" "$build/bin/qtfield" "$build/bin/kwin-keys" "$build/bin/wayland-clipboard"
e2e_require_desktop
kwin_e2e_require

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

x11_dictate() {
  e2e_focus_field
  local armed released
  armed="$(e2e_mark "start path: capture armed")"
  xdotool keydown ctrl+space
  e2e_wait_log "start path: capture armed" "$armed" 30 || fail "holding the hotkey started no recording"
  e2e_speak "$E2E_SPEECH" 0.3 0.3
  xdotool keyup space keyup ctrl
  released="$(e2e_now)"
  e2e_wait_field "dashwood.* $" 60 || fail "the dictation never reached the field"
  e2e_field_latency "$released"
}
kwin_one() {
  kwin_focus_field gtk
  kwin_dictate "$E2E_SPEECH" "dashwood.* $"
}

e2e_prepare '{}' --warm
echo "== x11"
e2e_start_app
x11_dictate >/dev/null
for _ in $(seq "$runs"); do x11_dictate; done >"$work/x11"
e2e_quit

echo "== kwin"
kwin_e2e_enter
kwin_start_app
kwin_one >/dev/null
for _ in $(seq "$runs"); do kwin_one; done >"$work/kwin"

# A recording's start to its live cancel key.
for _ in $(seq "$runs"); do
  kwin_focus_field gtk
  bound="$(e2e_mark "the desktop bound 'Esc' for Escape")"
  cancelled="$(e2e_mark "Operation cancellation completed")"
  started="$(e2e_now)"
  timeout 30 "$E2E_PARLAVO" --toggle-transcription || fail "the toggle was not handed over"
  e2e_wait_log "the desktop bound 'Esc' for Escape" "$bound" 30 || fail "no cancel key for the recording"
  awk -v s="$started" -v e="$(e2e_now)" 'BEGIN {printf "%.3f\n", e - s}'
  kwin_key "tap escape"
  e2e_wait_log "Operation cancellation completed" "$cancelled" 30 || fail "the cancel key did not cancel"
done >"$work/cancel"
e2e_quit

echo
echo "release → text in the field, median of $runs (s), load $(cut -d' ' -f1-3 /proc/loadavg):"
x11="$(median <"$work/x11")"
kwin="$(median <"$work/kwin")"
echo "  x11  $x11: $(tr '\n' ' ' <"$work/x11")"
echo "  kwin $kwin: $(tr '\n' ' ' <"$work/kwin")"
awk -v a="$kwin" -v b="$x11" 'BEGIN {printf "  kwin / x11 = %.2f\n", a / b}'
echo "recording start (second start's toggle) → cancel key bound on KWin, median of $runs (s):" \
  "$(median <"$work/cancel"): $(tr '\n' ' ' <"$work/cancel")"
