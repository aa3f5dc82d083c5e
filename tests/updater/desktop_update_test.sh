#!/usr/bin/env bash
# The running program installs an update from the fake service's release
# origin, started from its own main window: the new version takes the
# process over with this run's command line, the log says so first, and a
# setting changed just before the install was written on the way out.
set -euo pipefail
parlavo="$1"
service="$2"
. "$(dirname "$0")/../support/desktop.sh"
desktop_start_service "$service" --release-version 9.9.9
desktop_home

# An installation folder of its own, which the install swaps.
mkdir -p "$work/inst"
cp "$parlavo" "$work/inst/parlavo"

# The main page changes a setting, checks and installs.
cat >"$work/update.js" <<'JS'
(() => {
  if (window.__PARLAVO_WINDOW_LABEL__ !== "main" || window.name === "update-test") return;
  window.name = "update-test";
  const ipc = window.__PARLAVO_IPC__;
  const say = (text) => console.log(`update-test ${text}`);
  (async () => {
    try {
      await ipc.invoke("change_audio_feedback_setting", { enabled: true });
      const found = await ipc.invoke("updater_check");
      say(`found ${found && found.version}`);
      await ipc.invoke("updater_install");
      say("the install answered");
    } catch (e) {
      say(`failed ${JSON.stringify(e)}`);
    }
  })();
})();
JS
PARLAVO_TEST_HOOKS=1 PARLAVO_TEST_PAGE_SCRIPT="$work/update.js" desktop_launch \
  "$work/inst/parlavo" --start-hidden --no-tray --debug
desktop_wait_line "$app_log" "update-test found 9.9.9" 90 || fail "the main page found no update"
desktop_wait_line "$app_log" "^parlavo 9.9.9$" 60 || fail "the new version did not start"
launched="$app_pid"
timeout 30 tail --pid="$app_pid" -f /dev/null || fail "the new version did not end"
wait "$app_pid" || fail "the new version ended with $?"
app_pid=""

! grep -qE "update-test (failed|the install answered)" "$app_log" || fail "$(grep update-test "$app_log")"
[ "$(sed -n 's/^pid //p' "$app_log")" = "$launched" ] || fail "the new version is another process"
cmdline="$(sed -n 's/^cmdline //p' "$app_log")"
[ "$cmdline" = "/bin/sh $work/inst/parlavo --start-hidden --no-tray --debug " ] ||
  fail "the new version was started with: '$cmdline'"
grep -q "update installed; restarting into the new version" "$data/logs/parlavo.log" ||
  fail "the log file has no line for the restart"
jq -e '.settings.audio_feedback == true' "$data/settings_store.json" >/dev/null ||
  fail "the setting changed before the install was lost: $(cat "$data/settings_store.json")"
jq -e '.main.width > 0' "$data/.window-state.json" >/dev/null || fail "the window state was not written"
cmp -s "$work/inst.old/parlavo" "$parlavo" || fail "inst.old does not hold the old program"
echo "desktop update: ok"
