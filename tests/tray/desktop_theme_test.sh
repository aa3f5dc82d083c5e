#!/usr/bin/env bash
# The tray picture on a desktop without a settings portal, as on openbox: the
# desktop's scheme is its GTK theme, set by an XSETTINGS daemon (xsettingsd),
# and the program is set to Dark. On a light desktop the panel gets the dark
# picture although the windows are dark; when the desktop turns dark, and
# back, the picture follows while the windows keep their theme. The picture
# is read where a tray host reads it: the icon's StatusNotifierItem on the
# session bus.
set -euo pipefail
parlavo="$1"
. "$(dirname "$0")/../support/desktop.sh"
desktop_require display
settings_pid=""
desktop_cleanup_extra() { [ -n "$settings_pid" ] && kill "$settings_pid" 2>/dev/null || true; }

# The desktop's GTK theme, announced over XSETTINGS; a SIGHUP makes the
# daemon read its file again and tell every program.
desktop_theme() { printf 'Net/ThemeName "%s"\n' "$1" >"$work/xsettings"; }
desktop_theme Adwaita
xsettingsd -c "$work/xsettings" >"$work/xsettingsd.log" 2>&1 &
settings_pid=$!
desktop_wait_line "$work/xsettingsd.log" "Created window" 20 || fail "xsettingsd did not start: $(cat "$work/xsettingsd.log")"

desktop_home
mkdir -p "$data"
printf '{"settings":{"onboarding_completed":true,"theme":"dark","update_checks_enabled":false}}\n' \
  >"$data/settings_store.json"
PARLAVO_LOG=debug desktop_launch "$parlavo" --start-hidden
desktop_started

# The icon's picture as the tray host sees it, by the program's bus name.
bus_name=""
find_bus_name() {
  local name pid
  for name in $(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListNames | grep -o '":[0-9.]*"' | tr -d '"'); do
    pid="$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetConnectionUnixProcessID "string:$name" 2>/dev/null | awk '/uint32/ { print $2 }')"
    if [ "$pid" = "$app_pid" ] &&
      gdbus introspect --session --dest "$name" --object-path /org/ayatana/NotificationItem/parlavo >/dev/null 2>&1; then
      bus_name="$name"
      return 0
    fi
  done
  return 1
}
picture() {
  gdbus call --session --dest "$bus_name" --object-path /org/ayatana/NotificationItem/parlavo \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem IconName 2>/dev/null |
    sed -n "s|.*/resources/\([a-z_]*\.png\).*|\1|p"
}
picture_is() { [ "$(picture)" = "$1" ]; }
desktop_until 30 find_bus_name || fail "the tray icon is not on the session bus"
picture_is tray_idle_dark.png || fail "a light desktop got the picture $(picture), not the dark one"

desktop_theme Adwaita-dark
kill -HUP "$settings_pid"
desktop_wait_line "$app_log" "Desktop theme changed to: Dark" 20 || fail "the program did not see the desktop turn dark"
desktop_until 10 picture_is tray_idle.png || fail "a dark desktop kept the picture $(picture)"

desktop_theme Adwaita
kill -HUP "$settings_pid"
desktop_wait_line "$app_log" "Desktop theme changed to: Light" 20 || fail "the program did not see the desktop turn light"
desktop_until 10 picture_is tray_idle_dark.png || fail "a light desktop again kept the picture $(picture)"
! grep -q "Theme changed to:" "$app_log" || fail "the windows' theme changed with the desktop's: $(grep "Theme changed to:" "$app_log")"

desktop_quit "$parlavo"
echo "tray on the desktop's theme: ok"
