# Starts a headless KDE Plasma desktop for the tests that run on Wayland
# (KWin 5.27 with XWayland), beside the X11 desktop of 20-desktop.sh and
# apart from it. Sourced by scripts/run-tests (inside $TEST_ENV_DIR, with its
# clean-up appended to TEST_ENV_CLEANUP), or by hand:
# `. scripts/test-env/40-kwin.sh`.
#
#   runtime    an XDG_RUNTIME_DIR of its own, holding the Wayland socket
#   dbus       a private session bus whose only activatable services are the
#              desktop portals (xdg-desktop-portal with the KDE back end
#              alone: XDG_DESKTOP_PORTAL_DIR holds kde.portal only) and the
#              settings service dconf, which keeps the session's
#              accessibility switch (in this desktop's own HOME) as on a
#              user's session
#   kwin       kwin_wayland --virtual --xwayland on that bus; global
#              shortcuts, scripting and fake input live in it
#   at-spi     the accessibility bus, announced on the private bus
#   keyring    gnome-keyring's Secret Service with an unlocked default
#              collection, on the private bus (Plasma has KWallet's there)
#
# The environment of the caller (DISPLAY, DBUS_SESSION_BUS_ADDRESS,
# XDG_RUNTIME_DIR) stays the X11 desktop's: a test enters this desktop with
# the PARLAVO_TEST_KWIN_* values (tests/support/kwin.sh does it for scripts).
#
# KWin is started from a copy of its binary: Debian gives kwin_wayland a file
# capability (cap_sys_resource), and exec of such a file fails in a
# container without that capability; a plain copy carries none. Fake input is
# a restricted interface that a real Plasma session grants by the client's
# .desktop file; KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 opens it (and every
# other restricted one) for the tests' own key injection. Parlavo itself must
# bind none of them, so what passes here also works on a real session.
#
# Each step is waited for by its own signal: dbus-daemon prints its address
# once it listens, KWin runs the command it is given once its Wayland and
# XWayland servers accept clients, the launcher owns org.a11y.Bus, the
# keyring owns org.freedesktop.secrets.
#
# Exports PARLAVO_TEST_KWIN=1, PARLAVO_TEST_KWIN_DIR,
# PARLAVO_TEST_KWIN_RUNTIME_DIR, PARLAVO_TEST_KWIN_WAYLAND_DISPLAY (the
# socket's absolute path), PARLAVO_TEST_KWIN_X11_DISPLAY (XWayland),
# PARLAVO_TEST_KWIN_BUS (the private bus's address) and
# PARLAVO_TEST_KWIN_PORTAL_DIR, and registers its own clean-up.
# gnome-keyring-daemon, dconf and the portals are not children of this
# shell: the clean-up asks the bus for their processes.

# shellcheck source=../lib/test-session.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/test-session.sh"

parlavo_kwin_dir="$(mktemp -d "${TEST_ENV_DIR:-${TMPDIR:-/tmp}}/kwin.XXXXXX")"
parlavo_kwin_pids=()
mkdir -p -m 700 "$parlavo_kwin_dir/runtime" "$parlavo_kwin_dir/home"
mkdir -p "$parlavo_kwin_dir/services" "$parlavo_kwin_dir/portals"

parlavo_kwin_cleanup() {
  local pid
  # The portals are started by the bus and are not children of this shell:
  # the bus names the process of each before it goes.
  if [ -n "${PARLAVO_TEST_KWIN_BUS:-}" ]; then
    for pid in $(test_session_owners "$PARLAVO_TEST_KWIN_BUS" org.freedesktop.portal.Desktop \
      org.freedesktop.impl.portal.desktop.kde org.freedesktop.impl.portal.PermissionStore org.freedesktop.secrets \
      ca.desrt.dconf); do
      parlavo_kwin_pids+=("$pid")
    done
  fi
  # KWin and the portals write into the folder until they are gone.
  test_session_stop "${parlavo_kwin_pids[@]}"
  rm -rf "$parlavo_kwin_dir"
}

test_env_on_exit parlavo_kwin_cleanup

parlavo_kwin_fail() {
  echo "test-env: $1 (logs in $parlavo_kwin_dir)" >&2
  return 1
}

# 1. The portals' service files: where scripts/setup diverted them (kept off
#    every other session bus), else where Debian puts them. The document
#    portal is left out: it mounts a FUSE file system that no test needs.
for parlavo_kwin_service in org.freedesktop.portal.Desktop org.freedesktop.impl.portal.desktop.kde \
  org.freedesktop.impl.portal.PermissionStore; do
  for parlavo_kwin_candidate in /usr/share/parlavo-test-desktop/dbus-1/services /usr/share/dbus-1/services; do
    if [ -f "$parlavo_kwin_candidate/$parlavo_kwin_service.service" ]; then
      cp "$parlavo_kwin_candidate/$parlavo_kwin_service.service" "$parlavo_kwin_dir/services/"
      break
    fi
  done
  [ -f "$parlavo_kwin_dir/services/$parlavo_kwin_service.service" ] ||
    { parlavo_kwin_fail "no D-Bus service file for $parlavo_kwin_service (package xdg-desktop-portal-kde)"; return 1; }
done
[ -f /usr/share/dbus-1/services/ca.desrt.dconf.service ] ||
  { parlavo_kwin_fail "no D-Bus service file for dconf (package dconf-service)"; return 1; }
cp /usr/share/dbus-1/services/ca.desrt.dconf.service "$parlavo_kwin_dir/services/"
[ -f /usr/share/xdg-desktop-portal/portals/kde.portal ] ||
  { parlavo_kwin_fail "kde.portal not found (package xdg-desktop-portal-kde)"; return 1; }
cp /usr/share/xdg-desktop-portal/portals/kde.portal "$parlavo_kwin_dir/portals/"

# What the bus, KWin and every service the bus starts run under.
parlavo_kwin_env=(
  env -u DISPLAY -u WAYLAND_DISPLAY -u SESSION_MANAGER
  XDG_RUNTIME_DIR="$parlavo_kwin_dir/runtime" HOME="$parlavo_kwin_dir/home"
  XDG_CONFIG_HOME="$parlavo_kwin_dir/home/.config" XDG_DATA_HOME="$parlavo_kwin_dir/home/.local/share"
  XDG_CACHE_HOME="$parlavo_kwin_dir/home/.cache" XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland
  KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 XDG_DESKTOP_PORTAL_DIR="$parlavo_kwin_dir/portals"
  KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1
  DBUS_SESSION_BUS_ADDRESS="unix:path=$parlavo_kwin_dir/runtime/bus"
)

# 2. The private bus.
test_session_bus parlavo_kwin_env "$parlavo_kwin_dir/runtime/bus" "$parlavo_kwin_dir/services" \
  "$parlavo_kwin_dir/dbus.log" || { parlavo_kwin_fail "the private session bus did not start"; return 1; }
parlavo_kwin_pids+=("$test_session_bus_pid")
export PARLAVO_TEST_KWIN_BUS="$test_session_bus_address"

# 3. KWin. The command it is given runs once its Wayland and XWayland servers
#    accept clients, and writes the XWayland display it was given.
[ -x /usr/bin/kwin_wayland ] || { parlavo_kwin_fail "kwin_wayland not found (package kwin-wayland)"; return 1; }
cp /usr/bin/kwin_wayland "$parlavo_kwin_dir/kwin_wayland"
rm -f "$parlavo_kwin_dir/ready"
mkfifo "$parlavo_kwin_dir/ready"
exec {parlavo_kwin_fd}<>"$parlavo_kwin_dir/ready"
"${parlavo_kwin_env[@]}" "$parlavo_kwin_dir/kwin_wayland" --virtual --xwayland --socket wayland-kwin \
  --width 1024 --height 768 --no-lockscreen --no-kactivities \
  "sh -c 'echo \"x11 \$DISPLAY\" >\"$parlavo_kwin_dir/ready\"'" \
  >"$parlavo_kwin_dir/kwin.log" 2>&1 &
parlavo_kwin_pids+=($!)
parlavo_kwin_ready=""
read -r -t 60 -u "$parlavo_kwin_fd" parlavo_kwin_ready || true
exec {parlavo_kwin_fd}<&-
[ "${parlavo_kwin_ready%% *}" = x11 ] && [ -n "${parlavo_kwin_ready#x11 }" ] ||
  { parlavo_kwin_fail "KWin did not start"; return 1; }
export PARLAVO_TEST_KWIN_X11_DISPLAY="${parlavo_kwin_ready#x11 }"
export PARLAVO_TEST_KWIN_RUNTIME_DIR="$parlavo_kwin_dir/runtime"
export PARLAVO_TEST_KWIN_WAYLAND_DISPLAY="$parlavo_kwin_dir/runtime/wayland-kwin"
export PARLAVO_TEST_KWIN_PORTAL_DIR="$parlavo_kwin_dir/portals"
export PARLAVO_TEST_KWIN_DIR="$parlavo_kwin_dir"

# The services the bus starts on demand (the portals) see the desktop.
gdbus call --address "$PARLAVO_TEST_KWIN_BUS" --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.UpdateActivationEnvironment \
  "{'WAYLAND_DISPLAY': 'wayland-kwin', 'DISPLAY': '$PARLAVO_TEST_KWIN_X11_DISPLAY'}" >/dev/null ||
  { parlavo_kwin_fail "the private bus took no activation environment"; return 1; }

# 4. The accessibility bus, for the field probe of native Wayland clients
#    (they find it through org.a11y.Bus on their session bus).
parlavo_kwin_atspi_env=("${parlavo_kwin_env[@]}" DISPLAY="$PARLAVO_TEST_KWIN_X11_DISPLAY")
test_session_atspi parlavo_kwin_atspi_env "$PARLAVO_TEST_KWIN_BUS" "$parlavo_kwin_dir/atspi.log" ||
  { parlavo_kwin_fail "no accessibility bus"; return 1; }
parlavo_kwin_pids+=("$test_session_atspi_pid")

# 5. The Secret Service, in a throw-away HOME of its own.
test_session_keyring "$PARLAVO_TEST_KWIN_BUS" "$parlavo_kwin_dir/keyring" ||
  { parlavo_kwin_fail "no Secret Service"; return 1; }

export PARLAVO_TEST_KWIN=1
