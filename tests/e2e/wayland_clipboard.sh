# shellcheck shell=bash
# The user's clipboard on a Wayland test desktop, set and read as another
# Wayland program would (wayland-clipboard, $E2E_WAYLAND_CLIPBOARD), for
# kwin_harness.sh and sway_harness.sh.

# Owns the Wayland clipboard with the text $2 (type text) or the file $3 as
# type $2 (type image), until another program takes it.
wayland_set_clipboard() {
  [ -n "$e2e_clipboard_owner" ] && kill "$e2e_clipboard_owner" 2>/dev/null || true
  if [ "$1" = text ]; then
    "$E2E_WAYLAND_CLIPBOARD" set-text "$2" >"$work/clip.out" 2>&1 3>&- &
  else
    "$E2E_WAYLAND_CLIPBOARD" set-image "$2" "$3" >"$work/clip.out" 2>&1 3>&- &
  fi
  e2e_clipboard_owner=$!
  desktop_wait_line "$work/clip.out" "^owned$" 10 || fail "the clipboard could not be set"
}
wayland_clipboard_text() { "$E2E_WAYLAND_CLIPBOARD" get-text; }
