#!/usr/bin/env bash
# A data folder that stops taking writes, end to end on the test desktop: the
# application's data folder is a small tmpfs of its own (recordings kept).
#   read-only   the folder remounted read-only while the instance runs: the
#               dictation still reaches the field, the "not saving" card
#               appears, no row or recording is added and the earlier ones
#               are unchanged; writable again, the next dictation is kept
#   full        the folder filled to its last block: the same, until the
#               filler is removed
# Mounting needs the right to; without it the scenario is skipped (77).
set -euo pipefail
. "$(dirname "$0")/harness.sh"
e2e_require_desktop

e2e_prepare '{"audio_retention_enabled":true}'
# The prepared folder moves onto a tmpfs just big enough for it and the
# dictations, so a filler can take its last block quickly.
used="$(du -sb "$data" | cut -f1)"
mv "$data" "$data.prepared"
mkdir "$data"
mount -t tmpfs -o "size=$((used + 16 * 1024 * 1024)),mode=0700" tmpfs "$data" 2>/dev/null || {
  echo "cannot mount a tmpfs here: skipped"
  exit 77
}
eval "$(declare -f desktop_cleanup_extra | sed '1s/desktop_cleanup_extra/e2e_cleanup_before_unmount/')"
desktop_cleanup_extra() {
  e2e_cleanup_before_unmount
  local folder
  for folder in "$data/logs" "$data/webview" "$data"; do
    if mountpoint -q "$folder"; then umount -l "$folder"; fi
  done
}
cp -a "$data.prepared/." "$data/"
rm -rf "$data.prepared"
# A file open for writing keeps a mount from turning read-only: the log file
# and the web views' storage stay open while the instance runs, so their
# folders get mounts of their own.
for folder in logs webview; do
  mkdir -p "$data/$folder"
  mount -t tmpfs -o size=64M,mode=0700 tmpfs "$data/$folder" || fail "the $folder folder could not be mounted"
done

PARLAVO_TEST_HOOKS=1 PARLAVO_TEST_PAGE_SCRIPT="$E2E_DIR/../shell/page_watch.js" e2e_start_app
desktop_wait_line "$app_log" "page-watch notice_overlay load 1" 30 || fail "the notice page never loaded"

# What the processes hold open in the data folder, for a refused remount.
open_in_data() {
  local p
  for p in /proc/[0-9]*; do
    ls -l "$p/fd" 2>/dev/null | grep -F "$data" | sed "s|.*-> |$(cat "$p/comm" 2>/dev/null) |"
  done | paste -sd";"
}
rows() { e2e_history "SELECT count(*) FROM transcription_history"; }
wavs() { find "$data/recordings" -name '*.wav' | sort; }
card='page-watch notice_overlay card visible [0-9]+ "Parlavo is not saving"'
dictate() {
  e2e_focus_field "$1"
  local armed
  armed="$(e2e_mark "start path: capture armed")"
  xdotool keydown ctrl+space
  e2e_wait_log "start path: capture armed" "$armed" 30 || fail "$1: holding the hotkey started no recording"
  e2e_speak "$E2E_SHORT_SPEECH"
  xdotool keyup space keyup ctrl
  e2e_wait_field "[a-z]" 60 || fail "$1: the dictation never reached the field"
}
kept_dictation() {
  local saved
  saved="$(e2e_mark "Saved history entry")"
  dictate "$1"
  e2e_wait_log "Saved history entry" "$saved" 30 || fail "$1: the dictation was not saved"
}
unsaved_dictation() {
  local cards failed before_rows before_wavs before_sums
  cards="$(e2e_mark "$card")"
  failed="$(e2e_mark "Failed to save history entry")"
  before_rows="$(rows)"
  before_wavs="$(wavs)"
  before_sums="$(cd "$data" && sha256sum history.db settings_store.json recordings/*.wav)"
  dictate "$1"
  e2e_wait_log "Failed to save history entry" "$failed" 30 || fail "$1: the history row did not fail"
  e2e_wait_log "$card" "$cards" 30 || fail "$1: no card says that nothing is being saved"
  [ "$(rows)" = "$before_rows" ] || fail "$1: a row was added"
  [ "$(wavs)" = "$before_wavs" ] || fail "$1: the recordings changed: $(wavs | paste -sd' ')"
  [ "$(cd "$data" && sha256sum history.db settings_store.json recordings/*.wav)" = "$before_sums" ] ||
    fail "$1: the data written before changed"
}

kept_dictation "before any fault"
[ "$(rows)" = 1 ] && [ "$(wavs | wc -l)" = 1 ] || fail "the first dictation left $(rows) rows and $(wavs | wc -l) recordings"

# --- read-only ----------------------------------------------------------------
mount -o remount,ro "$data" || fail "the data folder could not be made read-only; open in it: $(open_in_data)"
unsaved_dictation "read-only"
mount -o remount,rw "$data" || fail "the data folder could not be made writable again"
kept_dictation "writable again"
[ "$(rows)" = 2 ] && [ "$(wavs | wc -l)" = 2 ] || fail "after the read-only folder: $(rows) rows, $(wavs | wc -l) recordings"

# --- full ----------------------------------------------------------------------
dd if=/dev/zero of="$data/filler" bs=64K 2>/dev/null || true
[ "$(df --output=avail -B1 "$data" | tail -n 1 | tr -d ' ')" = 0 ] || fail "the data folder could not be filled"
unsaved_dictation "full"
rm "$data/filler"
kept_dictation "space again"
[ "$(rows)" = 3 ] && [ "$(wavs | wc -l)" = 3 ] || fail "after the full folder: $(rows) rows, $(wavs | wc -l) recordings"

e2e_quit
echo "unsaved data folder: ok"
