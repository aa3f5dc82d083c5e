#!/usr/bin/env bash
# History's "Export audio" in the real main window with the real GTK save
# dialog, as a user meets it: the page offers a bare file name and no folder,
# the dialog is answered by keys (Return on the offered name), and the
# recording lands in the folder the dialog started in (the program's working
# folder) with the page's toast "Recording saved." shown. The clicks and toasts are read from the page
# watch (tests/shell/page_watch.js with tests/shell/history_export.js).
set -euo pipefail
parlavo="$1"
service="$2"
pagehost="$3"
shots="$4"
. "$(dirname "$0")/../support/desktop.sh"
desktop_require keyring pulse
desktop_fail_report() {
  [ -f "$app_log" ] && grep -E "page-watch|dialog|export|recording" "$app_log" | tail -n 60
}
watch_lines() { sed -n "s/.*page-watch main //p" "$app_log"; }
# Clicks the point the page watch gave after "$1" in the main window.
click_at() {
  local x y
  desktop_wait_line "$app_log" "page-watch main $1 " 30 || fail "the page gave no place for $1: $(watch_lines | paste -sd'|')"
  read -r x y < <(watch_lines | sed -n "s/^$1 //p" | tail -n 1)
  xdotool windowactivate --sync "$main_id" mousemove --window "$main_id" "$x" "$y" click 1 || fail "the click on $1 was not sent"
}

desktop_start_service "$service"
desktop_home
desktop_seed_history "$pagehost"
desktop_store_token
printf '{"settings":{"onboarding_completed":true,"recognition_mode":"hosted","audio_retention_enabled":true,%s}}\n' \
  '"update_checks_enabled":false,"show_whats_new_on_update":false' >"$data/settings_store.json"
cat "$(dirname "$0")/page_watch.js" "$(dirname "$0")/history_export.js" >"$work/page-script.js"

# A save dialog given no folder starts in the program's working folder.
mkdir -p "$work/start"
cd "$work/start"
PARLAVO_TEST_HOOKS=1 PARLAVO_TEST_PAGE_SCRIPT="$work/page-script.js" PARLAVO_LOG=debug \
  desktop_launch "$parlavo"
desktop_started
main_id="$(desktop_shown_window Parlavo)" || fail "the main window is not shown"
click_at more-at
click_at export-at

dialog="$(desktop_shown_window Save 30)" || fail "the save dialog did not show"
xdotool windowactivate --sync "$dialog" || fail "the save dialog could not be activated"
mkdir -p "$shots"
import -window "$dialog" "$shots/webkit-app-export-dialog.png" || true
# Return takes the name the page offered, in the dialog's own folder.
xdotool key --clearmodifiers Return
desktop_wait_line "$app_log" "page-watch main toast " 30 ||
  fail "no toast after the dialog: $(watch_lines | paste -sd'|')"
toast="$(watch_lines | sed -n 's/^toast //p' | head -n 1)"
[ "$toast" = "Recording saved." ] || fail "the toast said: $toast"
saved="$(find "$work" -name 'parlavo-*.wav' -newer "$work/page-script.js" | head -n 1)"
[ -n "$saved" ] || fail "no exported file anywhere in the test's folders"
[ "$(dirname "$saved")" = "$work/start" ] || fail "the recording went to $(dirname "$saved"), not the dialog's folder"
cmp -s "$saved" "$(ls -d "$data"/recordings/* | head -n 1)" || fail "the exported file is not the recording"

desktop_quit "$parlavo"
echo "history export: ok"
