#!/usr/bin/env bash
# The core's overlay and notice senders reach the real pages in the real
# windows of a running instance: signed in at the fake service and past the
# first run, `--toggle-transcription` starts a real dictation and the
# recording overlay's page draws its pill; a command-mode start with the
# clean-up off is refused with a real notice card, which the notice page
# draws and, loaded again while the card is up, draws once more from the
# core's current card alone, and a click dismisses; the main window opens
# History on a seeded history.db and plays a real WAV recording to its end,
# with no warning of a missing GStreamer element. What the pages draw is read
# from the page watch the test hooks add (tests/shell/page_watch.js, with
# tests/shell/history_play.js in the main window); screenshots of the windows
# go to the artifacts folder.
set -euo pipefail
parlavo="$1"
service="$2"
pagehost="$3"
shots="$4"
. "$(dirname "$0")/../support/desktop.sh"
desktop_require keyring pulse
desktop_fail_report() {
  [ -f "$app_log" ] && grep -E "page-watch|notice|overlay" "$app_log" | tail -n 60
}
# The page watch's lines of one window, in order.
watch_lines() { sed -n "s/.*page-watch $1 //p" "$app_log"; }
# A picture of the instance's shown window with exactly this title.
screenshot() {
  local id
  id="$(desktop_shown_window "$1")" || fail "the window '$1' is not shown"
  mkdir -p "$shots"
  import -window "$id" "$shots/$2" || fail "no screenshot of '$1'"
}

desktop_start_service "$service"
desktop_home
mkdir -p "$data"
desktop_seed_history "$pagehost"

desktop_store_token
# Command mode is refused with the clean-up off; no update check raises a card
# and no release note covers History.
settings='"onboarding_completed":true,"recognition_mode":"hosted","post_process_enabled":false'
printf '{"settings":{%s,"update_checks_enabled":false,"show_whats_new_on_update":false}}\n' "$settings" >"$data/settings_store.json"

{
  echo 'window.__PAGE_WATCH_RELOAD_TITLE__ = "Nothing changed";'
  cat "$(dirname "$0")/page_watch.js" "$(dirname "$0")/history_play.js"
} >"$work/page-script.js"
PARLAVO_TEST_HOOKS=1 PARLAVO_TEST_CARDS_STAY=1 PARLAVO_TEST_PAGE_SCRIPT="$work/page-script.js" PARLAVO_LOG=debug \
  desktop_launch "$parlavo"
desktop_started
desktop_wait_line "$app_log" "page-watch recording_overlay load 1" 30 || fail "the overlay page never loaded"
desktop_wait_line "$app_log" "page-watch notice_overlay load 1" 30 || fail "the notice page never loaded"

# History's Play in the main window, clicked as a user would: the recording
# plays to its end.
desktop_wait_line "$app_log" "page-watch main play-at" 30 || fail "History showed no Play button"
read -r x y < <(watch_lines main | sed -n 's/^play-at //p' | head -n 1)
main_id="$(desktop_shown_window Parlavo)" || fail "the main window is not shown"
xdotool windowactivate --sync "$main_id" mousemove --window "$main_id" "$x" "$y" click 1 || fail "the click was not sent"
desktop_wait_line "$app_log" "page-watch main media ended" 30 ||
  fail "the recording did not play to its end: $(watch_lines main | paste -sd'|')"
screenshot Parlavo webkit-app-main-history.png
# The web view's player finds every GStreamer element it asks for.
! grep -q "fakevideosink" "$app_log" || fail "the playback warned: $(grep -m 1 fakevideosink "$app_log")"

# A real dictation: the pill shows the recording in the overlay window.
timeout 30 "$parlavo" --toggle-transcription || fail "the toggle was not handed over"
desktop_wait_line "$app_log" 'page-watch recording_overlay pill visible "Recording …"' 30 ||
  fail "the overlay page never drew the recording pill: $(watch_lines recording_overlay | paste -sd'|')"
grep -q "overlay 'recording'" "$app_log" || fail "the pill came without the core's show"
screenshot Recording webkit-app-recording_overlay.png
timeout 30 "$parlavo" --cancel || fail "the cancel was not handed over"
desktop_wait_line "$app_log" "page-watch recording_overlay pill hidden" 30 || fail "the pill never went away"

# Cards stay until dismissed here (PARLAVO_TEST_CARDS_STAY): a loaded machine
# can take longer than a card's life to load the page again. The test clicks a
# card away as a user does; the page takes a click anywhere as a dismiss.
dismiss_card() {
  local title="\"$1\"" id window
  desktop_wait_line "$app_log" "page-watch notice_overlay card visible [0-9]* $title" 60 ||
    fail "the card $title was never shown: $(watch_lines notice_overlay | paste -sd'|')"
  id="$(watch_lines notice_overlay | sed -n "s/^card visible \([0-9]*\) $title\$/\1/p" | tail -n 1)"
  window="$(desktop_shown_window "Parlavo Notice")" || fail "the notice window is not shown"
  xdotool mousemove --window "$window" 180 50 click 1 || fail "the click was not sent"
  desktop_wait_line "$app_log" "page-watch notice_overlay card hidden $id " 30 ||
    fail "the card $title stayed after the click: $(watch_lines notice_overlay | paste -sd'|')"
}

# A real notice: command mode refused with the clean-up off. The start-up's
# microphone check ends first: when a loaded start ran past its watchdog, the
# program shows its microphone cards, which the test clicks away so that the
# next card shown is the one it raises.
desktop_wait_line "$app_log" "Capture pre-warm finished" 60 || fail "the start-up microphone check never ended"
if grep -q "The microphone did not answer during" "$app_log"; then
  dismiss_card "Microphone not responding"
  dismiss_card "Microphone available again"
fi
no_card_shown() { ! watch_lines notice_overlay | grep -E '^card (visible|hidden)' | tail -n 1 | grep -q '^card visible'; }
desktop_until 60 no_card_shown || fail "a start-up card stayed up: $(watch_lines notice_overlay | paste -sd'|')"
cards_before="$(grep -c "notice overlay bounds:" "$app_log" || true)"
timeout 30 "$parlavo" --toggle-command-mode || fail "the command mode toggle was not handed over"
title='"Nothing changed"'
desktop_wait_line "$app_log" "page-watch notice_overlay card visible [0-9]* $title" 30 ||
  fail "the notice page never drew the card: $(watch_lines notice_overlay | paste -sd'|')"
# The watch loads the page again while the card is up: the new page draws the
# same card from `current_notice`, the core having sent it once.
desktop_wait_line "$app_log" "page-watch notice_overlay load 2" 30 || fail "the notice page was not loaded again"
id="$(watch_lines notice_overlay | sed -n "s/^card visible \([0-9]*\) $title\$/\1/p" | head -n 1)"
shown_twice() { [ "$(watch_lines notice_overlay | grep -c "^card visible $id ")" -ge 2 ]; }
desktop_until 30 shown_twice || true
order="$(watch_lines notice_overlay | grep -E "^(load|card visible $id )" | cut -d' ' -f1-3 | paste -sd'|')"
[ "$order" = "load 1|card visible $id|load 2|card visible $id" ] ||
  fail "the reloaded page did not draw the current card: $(watch_lines notice_overlay | paste -sd'|')"
[ "$(grep -c "notice overlay bounds:" "$app_log")" -eq $((cards_before + 1)) ] ||
  fail "the core showed more than one card"
screenshot "Parlavo Notice" webkit-app-notice_overlay.png
# A click takes the card away, in the page and at the core, which then hides
# the window.
dismiss_card "Nothing changed"
notice_gone() { [ -z "$(desktop_shown_windows "Parlavo Notice")" ]; }
desktop_until 30 notice_gone || fail "the notice window stayed after the card's dismiss"

problems="$(grep "page-watch [a-z_]* problem" "$app_log" || true)"
[ -z "$problems" ] || fail "the pages logged problems: $problems"

desktop_quit "$parlavo"
echo "real windows: ok"
