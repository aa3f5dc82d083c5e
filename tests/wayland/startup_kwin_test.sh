#!/usr/bin/env bash
# A normal start on the KWin test desktop: Parlavo runs as a native Wayland
# client (GDK's Wayland backend), learns the window in front from its KWin
# script, its main window an ordinary KWin window,
# its overlays built hidden, and its tray icon registered with the panel's
# StatusNotifier host (a stand-in, tests/support/sni_watcher: the test
# desktop has no panel); a second start brings the main window to the
# front; --quit ends it cleanly.
#   startup_kwin_test.sh <parlavo> <sni-watcher> <fieldapp>
set -euo pipefail
parlavo="$1" watcher="$2" fieldapp="$3"
. "$(dirname "$0")/../support/desktop.sh"
desktop_require kwin
. "$(dirname "$0")/../support/kwin.sh"
desktop_home
kwin_enter
# A runtime folder of this test's own; the Wayland socket is named by its path.
export XDG_RUNTIME_DIR="$work/run"

watcher_pid=""
desktop_cleanup_extra() { [ -n "$watcher_pid" ] && kill "$watcher_pid" 2>/dev/null; }
export GDK_BACKEND=wayland
"$watcher" >"$work/watcher" 2>&1 &
watcher_pid=$!
desktop_wait_line "$work/watcher" '^watching$' 20 || fail "the stand-in tray host did not start"

PARLAVO_LOG=debug desktop_launch "$parlavo"
desktop_started
grep -q "GDK backends allowed: wayland,x11; the display is Wayland" "$app_log" ||
  fail "Parlavo did not run natively on Wayland"
# The window in front comes from KWin's script.
desktop_wait_line "$app_log" "the KWin script parlavo-windows-[0-9]+-[0-9]+ reports the window in front" 30 ||
  fail "the KWin script does not report the window in front"

# The tray icon: an item registered with the host, active, with its menu.
desktop_wait_line "$work/watcher" '^item ' 30 || fail "no tray item registered"
read -r _ item_name item_path < <(grep '^item ' "$work/watcher" | head -n 1)
status="$(gdbus call --session --dest "$item_name" --object-path "$item_path" \
  --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Status)"
[ "$status" = "(<'Active'>,)" ] || fail "the tray item's status: $status"
desktop_wait_line "$app_log" "tray host connected" 30 || fail "the tray did not see its host"

# The main window is an ordinary window of KWin; the overlays are not (layer
# surfaces, and hidden).
captions() { kwin_query 'workspace.clientList().map(function (c) { return c.caption; })'; }
main_listed() { [[ "$(captions)" == *'"Parlavo"'* ]]; }
desktop_until 30 main_listed || fail "KWin lists no main window: $(captions)"
listed="$(captions)"
[[ "$listed" != *'"Recording"'* && "$listed" != *'"Parlavo Notice"'* ]] || fail "an overlay is a KWin window: $listed"
grep -q "Recording overlay window created successfully (hidden)" "$app_log" || fail "no recording overlay"
grep -q "Notice overlay window created (hidden)" "$app_log" || fail "no notice overlay"

# A second start brings the main window to the front, in front of a field
# that has taken the focus since.
"$fieldapp" entry --title target >"$work/field" 2>&1 &
field_pid=$!
active() { kwin_query 'workspace.activeClient ? workspace.activeClient.caption : null'; }
field_active() { [ "$(active)" = '"target"' ]; }
main_active() { [ "$(active)" = '"Parlavo"' ]; }
desktop_until 30 field_active || fail "the field did not come to the front: $(active)"
timeout 30 "$parlavo" || fail "the second start failed"
desktop_until 30 main_active || fail "a second start left the main window behind: $(active) is in front"
kill "$field_pid"

desktop_quit "$parlavo"
echo "start-up on KWin: ok"
