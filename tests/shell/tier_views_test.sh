#!/usr/bin/env bash
# The recognition tiers as the real main window shows them in WebKitGTK, on
# this machine: the first-run guide's tier step, then (past the guide) the
# settings' tier row under Privacy and its dialog. Every view offers both
# tiers with the sizes of this build's model files, and pictures of the real
# window go to the artifacts folder. The page script (tests/shell/tier_views.js)
# walks the pages and says what each tier's entry reads; the row's button is
# clicked by XTest as a user would.
set -euo pipefail
parlavo="$1"
service="$2"
models="$3"
shots="$4"
. "$(dirname "$0")/../support/desktop.sh"
desktop_require keyring pulse
desktop_fail_report() {
  [ -f "$app_log" ] && grep -E "page-watch|tier" "$app_log" | tail -n 40
}
watch_lines() { sed -n "s/.*page-watch main //p" "$app_log"; }
screenshot() {
  local id
  id="$(desktop_shown_window Parlavo)" || fail "the main window is not shown"
  mkdir -p "$shots"
  import -window "$id" "$shots/$1" || fail "no screenshot $1"
}
# The size the front end shows for a model file of this build ("27 MB").
size_of() { echo "$(( ($(stat -c %s "$models/parlavo-$1-1.0.0.gguf") + 524288) / 1048576 )) MB"; }
light="$(size_of tier-light)"
strong="$(size_of tier-strong)"
# Both tiers with their real sizes, the strong one recommended on this
# machine (it has no graphics device the engine uses, but enough processors).
offers_both() {
  local entries="$1" light_entry strong_entry
  light_entry="$(jq -r '.[] | select(startswith("tier-light: "))' <<<"$entries")"
  strong_entry="$(jq -r '.[] | select(startswith("tier-strong: "))' <<<"$entries")"
  [[ "$light_entry" == *"$light"* && "$strong_entry" == *"$strong"* ]] ||
    fail "the $2 does not offer both tiers with their sizes ($strong, $light): $entries"
  [[ "$strong_entry" == *Recommended* && "$light_entry" != *Recommended* ]] ||
    fail "the $2 does not recommend the strong tier: $entries"
}

desktop_start_service "$service"
desktop_home
mkdir -p "$data"
desktop_store_token
cat "$(dirname "$0")/page_watch.js" "$(dirname "$0")/tier_views.js" >"$work/page-script.js"
# The program offers the strong tier only on four processor threads or more
# (the threads it may run on). It is given every processor of the machine,
# also when the test itself is held to fewer.
# (nproc under the same mask counts what a cpuset leaves of it.)
processors="0-$(($(nproc --all) - 1))"
threads="$(taskset -c "$processors" nproc 2>/dev/null || echo 0)"
[ "$threads" -ge 4 ] || { echo "skipped: the strong tier needs four processor threads, the program would get $threads"; exit 77; }
launch() {
  PARLAVO_TEST_HOOKS=1 PARLAVO_TEST_PAGE_SCRIPT="$work/page-script.js" PARLAVO_LOG=debug \
    desktop_launch taskset -c "$processors" "$parlavo"
  desktop_started
}

# The first run: the guide walks to its tier step.
printf '{"settings":{"update_checks_enabled":false,"show_whats_new_on_update":false}}\n' >"$data/settings_store.json"
launch
desktop_wait_line "$app_log" "page-watch main tiers guide" 90 ||
  fail "the guide never showed its tiers: $(watch_lines | paste -sd'|')"
offers_both "$(watch_lines | sed -n 's/^tiers guide //p' | head -n 1)" "guide's tier step"
screenshot webkit-app-guide-tiers.png
desktop_quit "$parlavo"

# Past the guide: the settings' tier row and its dialog.
jq '.settings += {"onboarding_completed":true}' "$data/settings_store.json" >"$work/settings.json"
mv "$work/settings.json" "$data/settings_store.json"
: >"$app_log"
launch
desktop_wait_line "$app_log" "page-watch main tiers row" 60 ||
  fail "the settings never showed the tier row: $(watch_lines | paste -sd'|')"
screenshot webkit-app-settings-tier-row.png
read -r x y < <(watch_lines | sed -n 's/^tiers row \([0-9]*\) \([0-9]*\) .*/\1 \2/p' | head -n 1)
main_id="$(desktop_shown_window Parlavo)" || fail "the main window is not shown"
xdotool windowactivate --sync "$main_id" mousemove --window "$main_id" "$x" "$y" click 1 || fail "the click was not sent"
desktop_wait_line "$app_log" "page-watch main tiers dialog" 30 ||
  fail "the tier dialog never showed both tiers: $(watch_lines | paste -sd'|')"
offers_both "$(watch_lines | sed -n 's/^tiers dialog //p' | head -n 1)" "settings' tier dialog"
screenshot webkit-app-settings-tiers.png

problems="$(grep "page-watch [a-z_]* problem" "$app_log" || true)"
[ -z "$problems" ] || fail "the pages logged problems: $problems"
desktop_quit "$parlavo"
echo "tier views: ok"
