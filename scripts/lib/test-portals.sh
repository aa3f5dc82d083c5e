# The desktop portals (xdg-desktop-portal and its KDE back end) are for the
# headless KWin test desktop only. Installed as Debian ships them, their D-Bus
# service files make every session bus start them on demand, the X11 test
# desktop's too, where GTK would then ask them for settings and dialogs. So
# their service files are diverted, before the packages are unpacked, into a
# folder that only the KWin desktop's private bus lists
# (scripts/test-env/40-kwin.sh). A machine that had the portals before the
# set-up (a developer's own desktop uses them) is left as it is.
# Sourced by scripts/setup; expects setup-lib.sh.

PARLAVO_TEST_PORTAL_SERVICES=/usr/share/parlavo-test-desktop/dbus-1/services

divert_test_portals() {
  local pkg file owner
  local -A files=(
    [xdg-desktop-portal]="org.freedesktop.portal.Desktop.service org.freedesktop.portal.Documents.service org.freedesktop.impl.portal.PermissionStore.service"
    [xdg-desktop-portal-kde]="org.freedesktop.impl.portal.desktop.kde.service"
  )
  for pkg in "${!files[@]}"; do
    for file in ${files[$pkg]}; do
      owner="$(dpkg-divert --listpackage "/usr/share/dbus-1/services/$file" 2>/dev/null || true)"
      [ "$owner" = parlavo-test-desktop ] && continue
      if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        setup_say "$pkg was installed before the set-up: its D-Bus services stay as they are," \
          "so the X11 test desktop's bus can start the portals too"
        continue 2
      fi
      as_root mkdir -p "$PARLAVO_TEST_PORTAL_SERVICES"
      as_root dpkg-divert --quiet --package parlavo-test-desktop --add --rename \
        --divert "$PARLAVO_TEST_PORTAL_SERVICES/$file" "/usr/share/dbus-1/services/$file"
    done
  done
}
