#!/usr/bin/env bash
# Dictation on the headless KWin desktop (Plasma 5.27 on Wayland), end to
# end: the application started as a user's on a Plasma Wayland session, its
# hotkeys through the GlobalShortcuts portal, its keys through the
# RemoteDesktop portal, the clipboard through data-control.
#   held hotkey    ctrl+space held on KWin's keyboard while the sample
#                  plays, released → "Grüße, Müller — 10 €" (a snippet of the
#                  spoken words) byte-exact in a native Wayland GTK entry,
#                  then in a Qt 5 field; the user's text clipboard back
#   image          the user's image clipboard back after a dictation
#   toggle + cancel  --toggle-transcription starts a recording, the cancel
#                  key (Escape, registered for the recording only) ends it:
#                  nothing pasted; the time from the start to a live cancel
#                  key is in the log
#   restricted     the application bound no restricted Wayland global
set -euo pipefail
args=("$@")
. "$(dirname "$0")/harness.sh" "${args[@]:0:6}"
. "$E2E_DIR/kwin_harness.sh" "${args[@]:6:3}"
e2e_require_desktop
kwin_e2e_require

snippet_spoken="he might even have been made amiable himself"
dictated="Grüße, Müller — 10 €"
e2e_prepare "{\"dictionary_snippets\":[{\"spoken\":\"$snippet_spoken\",\"written\":\"$dictated\"}]}"
kwin_e2e_enter
# Every Wayland request of the application, to read its bindings from.
WAYLAND_DEBUG=client kwin_start_app
grep -q "platform: session type Wayland" "$app_log" || fail "the application did not see the Wayland session"
grep -q "platform: hotkeys by GlobalShortcuts portal" "$app_log" || fail "the hotkeys were not put on the portal"
grep -q "the desktop bound 'Ctrl+Space' for control+Space" "$app_log" ||
  fail "ctrl+space was not bound through the portal: $(grep -i "shortcut" "$app_log" | grep -v "^\[.*wl_" | tail -n 5)"

speech="$E2E_SAMPLES/sense_and_sensibility_01_austen_64kb-0930.wav"
for toolkit in gtk qt; do
  kwin_focus_field "$toolkit"
  kwin_set_clipboard text "the user's own clipboard"
  restored="$(e2e_mark "Clipboard restored")"
  kwin_dictate "$speech" "10 €" >/dev/null
  e2e_field_is "$dictated " || fail "$toolkit: the field holds '$(e2e_field_text)', not '$dictated '"
  e2e_wait_log "Clipboard restored" "$restored" 30 || fail "$toolkit: the clipboard was not restored"
  [ "$(kwin_clipboard_text)" = "the user's own clipboard" ] ||
    fail "$toolkit: the clipboard holds '$(kwin_clipboard_text)' after the dictation"
done

# --- the user's image clipboard back ------------------------------------------
kwin_focus_field gtk
printf '\x89PNG\r\n\x1a\nnot really a picture' >"$work/picture.png"
kwin_set_clipboard image image/png "$work/picture.png"
restored="$(e2e_mark "Clipboard restored")"
kwin_dictate "$speech" "10 €" >/dev/null
e2e_wait_log "Clipboard restored" "$restored" 30 || fail "the image clipboard was not restored"
"$E2E_WAYLAND_CLIPBOARD" get-image image/png >"$work/picture.back" || fail "no image on the clipboard afterwards"
cmp -s "$work/picture.png" "$work/picture.back" || fail "the image came back changed"

# --- toggle, then the recording's cancel key -----------------------------------
kwin_focus_field gtk
armed="$(e2e_mark "start path: capture armed")"
live="$(e2e_mark "the desktop bound 'Esc' for Escape")"
timeout 30 "$E2E_PARLAVO" --toggle-transcription || fail "the toggle was not handed over"
e2e_wait_log "start path: capture armed" "$armed" 30 || fail "the toggle started no recording on KWin"
e2e_wait_log "the desktop bound 'Esc' for Escape" "$live" 30 || fail "the cancel key was never bound for the recording"
e2e_speak "$E2E_SHORT_SPEECH" 0.2 0
kwin_key "tap escape"
e2e_wait_log "Operation cancellation completed" 0 30 || fail "the cancel key on KWin did not cancel"
[ -z "$(e2e_field_text)" ] || fail "the cancelled dictation pasted '$(e2e_field_text)'"

# --- no restricted global bound -----------------------------------------------
python3 - "$app_log" <<'PY' || fail "the application bound a restricted Wayland global"
import re, sys
restricted = {"org_kde_kwin_fake_input", "org_kde_plasma_window_management", "org_kde_kwin_keystate",
              "zkde_screencast_unstable_v1", "org_kde_kwin_remote_access_manager", "zwp_virtual_keyboard_manager_v1",
              "zwlr_virtual_pointer_manager_v1", "zwlr_foreign_toplevel_manager_v1", "zwlr_screencopy_manager_v1",
              "zwp_input_method_manager_v2", "org_kde_plasma_shell"}
bound = set(re.findall(r'wl_registry@\d+\.bind\(\d+, "([a-z0-9_]+)"', open(sys.argv[1], errors="replace").read()))
if not bound:
    sys.exit("no bind request seen: was WAYLAND_DEBUG in effect?")
bad = bound & restricted
print("bound:", " ".join(sorted(bound)))
sys.exit(f"restricted: {sorted(bad)}" if bad else 0)
PY

e2e_quit
echo "KWin dictation: ok"
