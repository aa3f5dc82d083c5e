#!/usr/bin/env bash
# Dictation on the headless sway desktop (a wlroots compositor, no portal
# for shortcuts or keys), end to end: the dictation key is sway's own
# binding calling `parlavo --toggle-transcription` on press and on release,
# the keys go through a virtual keyboard with the user's keymap, the
# clipboard through data-control, the window in front through sway's IPC.
#   not running    the press starts Parlavo: the release that follows starts
#                  no recording
#   held key       ctrl+space held while the sample plays → "Grüße, Müller —
#                  10 €" (a snippet of the spoken words) byte-exact in a
#                  native Wayland GTK entry (released Space first), then in
#                  a Qt 5 field (released Ctrl first); the user's text
#                  clipboard back; the target's app id in the log; the
#                  field kept the focus while the overlay showed
#   image          the user's image clipboard back after a dictation
#   cancel         Escape while the key is held (the press's sway mode binds
#                  it) cancels: nothing pasted, no recording after
#   home           the Home page names the key sway's configuration binds
#                  (Ctrl+Space, held), not the settings' own shortcut
#   globals        the application bound no restricted Wayland global; the
#                  virtual keyboard, which sway offers to every client, is
#                  its way to send keys
set -euo pipefail
args=("$@")
. "$(dirname "$0")/harness.sh" "${args[@]:0:6}"
. "$E2E_DIR/sway_harness.sh" "${args[@]:6:3}"
e2e_require_desktop
sway_e2e_require

snippet_spoken="he might even have been made amiable himself"
dictated="Grüße, Müller — 10 €"
e2e_prepare "{\"dictionary_snippets\":[{\"spoken\":\"$snippet_spoken\",\"written\":\"$dictated\"}]}"
# The relay's instance reports what its Home page says.
export PARLAVO_TEST_HOOKS=1 PARLAVO_TEST_PAGE_SCRIPT="$E2E_DIR/../shell/home_hint.js"
sway_e2e_enter
sway_focus_field gtk

# --- not running: the press only starts it ----------------------------------
sway_key "down ctrl"
sway_key "down space"
desktop_wait_line "$app_log" "start-up finished" 60 || fail "the press did not start Parlavo"
desktop_wait_line "$app_log" "The input simulator was initialised" 30 || fail "no key simulator"
grep -q "platform: hotkeys by sway bindings" "$app_log" || fail "the hotkeys were not left to sway's bindings"
grep -q "platform: key synthesis by virtual keyboard" "$app_log" || fail "the keys do not go by the virtual keyboard"
sway_key "up space"
sway_key "up ctrl"
desktop_wait_line "$app_log" "the dictation key that started Parlavo was released: no recording" 30 ||
  fail "the release after the starting press was not recognised"
! grep -q "start path: capture armed" "$app_log" || fail "the release after the starting press started a recording"

# --- home: the key sway binds, not the settings' Ctrl+Super ------------------
desktop_wait_line "$app_log" 'page-watch main home-hint "Hold Ctrl Space and speak."' 30 ||
  fail "Home does not name sway's key: $(grep -o 'home-hint .*' "$app_log" | tail -1)"

speech="$E2E_SAMPLES/sense_and_sensibility_01_austen_64kb-0930.wav"
for case in "gtk space" "qt ctrl"; do
  read -r toolkit released_first <<<"$case"
  sway_focus_field "$toolkit"
  sway_set_clipboard text "the user's own clipboard"
  restored="$(e2e_mark "Clipboard restored")"
  sway_dictate "$speech" "10 €" "$released_first"
  e2e_field_is "$dictated " || fail "$toolkit: the field holds '$(e2e_field_text)', not '$dictated '"
  e2e_wait_log "Clipboard restored" "$restored" 30 || fail "$toolkit: the clipboard was not restored"
  [ "$(sway_clipboard_text)" = "the user's own clipboard" ] ||
    fail "$toolkit: the clipboard holds '$(sway_clipboard_text)' after the dictation"
  # The overlay, a layer surface, never took the focus from the field.
  ! grep -qx out "$work/field.out" || fail "$toolkit: the field lost the focus during the dictation"
done
grep -q "Paste target: .*qtfield" "$app_log" || fail "the target's app id was not found: $(grep "Paste target" "$app_log" | tail -n 2)"

# --- the user's image clipboard back ------------------------------------------
sway_focus_field gtk
printf '\x89PNG\r\n\x1a\nnot really a picture' >"$work/picture.png"
sway_set_clipboard image image/png "$work/picture.png"
restored="$(e2e_mark "Clipboard restored")"
sway_dictate "$speech" "10 €"
e2e_wait_log "Clipboard restored" "$restored" 30 || fail "the image clipboard was not restored"
"$E2E_WAYLAND_CLIPBOARD" get-image image/png >"$work/picture.back" || fail "no image on the clipboard afterwards"
cmp -s "$work/picture.png" "$work/picture.back" || fail "the image came back changed"

# --- Escape while the key is held ----------------------------------------------
sway_focus_field gtk
armed="$(e2e_mark "start path: capture armed")"
cancelled="$(e2e_mark "Operation cancellation completed")"
sway_key "down ctrl"
sway_key "down space"
e2e_wait_log "start path: capture armed" "$armed" 30 || fail "holding the dictation key started no recording"
e2e_speak "$E2E_SHORT_SPEECH" 0.2 0
sway_key "tap escape"
e2e_wait_log "Operation cancellation completed" "$cancelled" 30 || fail "Escape in the dictation mode did not cancel"
sway_key "up space"
sway_key "up ctrl"
[ "$(sway_mode)" = default ] || fail "the cancel did not leave the dictation mode"
# The key's release after the cancel runs nothing: the bindings logged the
# press's toggle and the cancel last.
[ "$(tail -n 2 "$PARLAVO_TEST_SWAY_DIR/cli.log" | tr '\n' ' ')" = "--toggle-transcription --cancel " ] ||
  fail "the bindings ran '$(tail -n 3 "$PARLAVO_TEST_SWAY_DIR/cli.log" | tr '\n' ' ')'"
[ "$(e2e_mark "start path: capture armed")" -eq $((armed + 1)) ] || fail "a recording started after the cancel"
[ -z "$(e2e_field_text)" ] || fail "the cancelled dictation pasted '$(e2e_field_text)'"

# --- the Wayland globals bound ------------------------------------------------
python3 - "$app_log" <<'PY' || fail "the application bound a restricted Wayland global"
import re, sys
restricted = {"zwlr_virtual_pointer_manager_v1", "zwlr_foreign_toplevel_manager_v1", "zwlr_screencopy_manager_v1",
              "zwp_input_method_manager_v2", "zwlr_input_inhibit_manager_v1", "zwlr_output_manager_v1",
              "zwlr_gamma_control_manager_v1", "zwlr_export_dmabuf_manager_v1"}
bound = set(re.findall(r'wl_registry@\d+\.bind\(\d+, "([a-z0-9_]+)"', open(sys.argv[1], errors="replace").read()))
if "zwp_virtual_keyboard_manager_v1" not in bound:
    sys.exit("the virtual keyboard was not bound: was WAYLAND_DEBUG in effect?")
bad = bound & restricted
print("bound:", " ".join(sorted(bound)))
sys.exit(f"restricted: {sorted(bad)}" if bad else 0)
PY

sway_quit
echo "sway dictation: ok"
