#!/usr/bin/env bash
# The dictionary from the shell: `parlavo-devtool import-dictionary` on a
# list file and on files it must refuse, and `parlavo-devtool cmd` signed in
# as an address at the fake service for membership, sync between devices,
# a shared dictionary of another account, learned words and word usage.
set -euo pipefail
devtool="$1"
service="$2"
work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && { exec 3>&- || true; wait "$pid" 2>/dev/null || true; }; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

D1="$work/d1"
T="$work/t"
mkdir -p "$D1" "$T"

# ---- import ---------------------------------------------------------------
printf '\xef\xbb\xbf# c\r\nHund -> Katze -> Maus\r\nZ\xfcge\r\nx -> a${b}\r\n' >"$T/w.txt"
value="$("$devtool" import-dictionary --data-dir "$D1" "$T/w.txt" | jq -c .value)"
[ "$value" = '{"file":"w.txt","replacements":[{"line":2,"spoken":"Hund","written":"Katze -> Maus"},{"line":4,"spoken":"x","written":"a${b}"}],"words":[{"line":3,"word":"Züge"}],"rejected":[]}' ] ||
  fail "the list example: $value"

setting() { "$devtool" settings load --data-dir "$D1" | jq -c ".$1"; }
"$devtool" settings set custom_words '["Zug"]' --data-dir "$D1" >/dev/null
before="$(sha256sum "$D1/settings_store.json")"
mkfifo "$T/fifo"
mkdir "$T/folder"
head -c 2097153 /dev/zero | tr '\0' 'a' >"$T/big.txt"
cp "$T/w.txt" "$D1/own.txt"
check_refused() {
  local path="$1" text="$2" out
  out="$(timeout 10 "$devtool" import-dictionary --data-dir "$D1" "$path" --apply)" && fail "$path was imported"
  [ "$(jq -r .error <<<"$out")" = "$text" ] || fail "$path: $out"
}
check_refused "$T/missing.txt" "$T/missing.txt: No such file or directory"
check_refused "$T/fifo" "$T/fifo: not a regular file"
check_refused "$T/folder" "$T/folder: not a regular file"
check_refused "$T/big.txt" "Die Datei ist 2 MB gross; mehr als 2 MB ist keine Wortliste mehr."
check_refused "$D1/own.txt" "Diese Datei kann nicht importiert werden."
[ "$(sha256sum "$D1/settings_store.json")" = "$before" ] || fail "a refused import changed the settings"

"$devtool" import-dictionary --data-dir "$D1" "$T/w.txt" --apply >/dev/null
[ "$(setting custom_words)" = '["Zug","Züge"]' ] || fail "the apply did not add the word"
echo "import: ok"

# ---- the fake service -----------------------------------------------------
mkfifo "$work/in"
"$service" --port 0 --data "$work/service" <"$work/in" >"$work/out" &
pid=$!
exec 3>"$work/in"
for _ in $(seq 200); do
  [ -s "$work/out" ] && break
  sleep 0.05
done
BASE="$(jq -r .base <"$work/out")"
journal() { curl -sf "$BASE/_fake-service/journal"; }
cmd() { "$devtool" cmd --data-dir "$D1" --service-base "$BASE" --account a@example.org "$@"; }
value() { jq -c .value; }

id="$(cmd create_shared_dictionary '{"name":" Team "}' | jq -r .value.id)"
for n in 1 2 3; do
  curl -sf -X POST "$BASE/_fake-service/add-member" -d "{\"dictionary\":$id,\"email\":\"m$n@example.org\"}" >/dev/null
done
[ "$(cmd dissolve_shared_dictionary "{\"id\":\"$id\"}" | value)" = '{"outcome":"members_attached","members":3}' ] ||
  fail "dissolving without the count"
[ "$(cmd dissolve_shared_dictionary "{\"id\":\"$id\",\"members\":3}" | value)" = '{"outcome":"done"}' ] ||
  fail "dissolving with the count"
journal | jq -e --arg id "$id" '[.[] | select(.method=="DELETE" and .path==("/v1/dictionaries/" + $id) and .query=="members=3")] | length == 1' >/dev/null ||
  fail "no DELETE with members=3"
service_calls() { journal | jq '[.[] | select(.path | startswith("/v1/dictionaries"))] | length'; }
calls="$(service_calls)"
out="$(cmd dissolve_shared_dictionary '{"id":"１２"}' || true)"
[ "$(jq -r .error <<<"$out")" = "invalid_id" ] || fail "a full-width id: $out"
[ "$(service_calls)" = "$calls" ] || fail "the full-width id reached the service"
echo "membership: ok"

# ---- sync between two devices of one account, and failed exchanges -------
# Folders of their own: two devices of a@example.org and one of b@example.org.
A1="$work/a1"
A2="$work/a2"
B1="$work/b1"
on() {
  local dir="$1" account="$2"
  shift 2
  "$devtool" cmd --data-dir "$dir" --service-base "$BASE" --account "$account" "$@"
}
"$devtool" settings set custom_words '["Zug","Bahn"]' --data-dir "$A1" >/dev/null
[ "$(on "$A1" a@example.org set_dictionary_sync '{"enabled":true}' | value)" = '{"added":0,"removed":0,"total":2}' ] ||
  fail "switching sync on"
body="$(journal | jq -r '[.[] | select(.path=="/v1/dictionary/sync")] | last | .body')"
[ "$body" = '{"since":null,"entries":[{"kind":"word","spoken":"Zug","written":null,"source":"manual"},{"kind":"word","spoken":"Bahn","written":null,"source":"manual"}],"removed":[]}' ] ||
  fail "the first exchange sent $body"
[ "$(on "$A2" a@example.org set_dictionary_sync '{"enabled":true}' | value)" = '{"added":2,"removed":0,"total":2}' ] ||
  fail "the second device did not take the words in"
on "$A1" a@example.org update_custom_words '{"words":["Zug"]}' | jq -e '.ok' >/dev/null || fail "update_custom_words"
on "$A1" a@example.org sync_dictionary_now | jq -e '.ok' >/dev/null || fail "sync_dictionary_now"
[ "$(on "$A2" a@example.org sync_dictionary_now | value)" = '{"added":0,"removed":1,"total":1}' ] ||
  fail "the deletion did not reach the second device"

# A failed exchange writes nothing: the edits go out with the next round.
before="$(sha256sum "$A1/settings_store.json")"
for action in '{"status":503}' '{"status":204}' '{"status":200,"body":"{\"entries\":[]}"}'; do
  curl -sf -X POST "$BASE/_fake-service/script" \
    -d "{\"method\":\"POST\",\"path\":\"/v1/dictionary/sync\",\"mode\":\"once\",\"action\":$action}" >/dev/null
  out="$(on "$A1" a@example.org sync_dictionary_now || true)"
  [ "$(jq -r .error <<<"$out")" = "unreachable" ] || fail "answer $action: $out"
  [ "$(sha256sum "$A1/settings_store.json")" = "$before" ] || fail "answer $action changed the settings"
done
echo "sync: ok"

# ---- a shared dictionary of another account -------------------------------
# b@example.org owns a dictionary holding a two-line snippet; a@example.org
# joins it, takes the snippet in as it is, and the clean-up inserts it on one
# line. Removed from it, a@example.org keeps a message and no entries.
id="$(on "$B1" b@example.org create_shared_dictionary '{"name":"Team B"}' | jq -r .value.id)"
shared="$("$devtool" settings load --data-dir "$B1" |
  jq -c '.shared_dictionaries | .[0].snippets = [{"spoken":"team sig","written":"Regards\nTeam B"}]')"
"$devtool" settings set shared_dictionaries "$shared" --data-dir "$B1" >/dev/null
on "$B1" b@example.org sync_shared_dictionaries '{}' | jq -e '.ok' >/dev/null || fail "b's round"
member="$(curl -sf -X POST "$BASE/_fake-service/add-member" -d "{\"dictionary\":$id,\"email\":\"a@example.org\"}" |
  jq -r .member)"
[ "$(on "$A1" a@example.org sync_shared_dictionaries '{}' | value)" = '{"added":1,"removed":0,"total":1}' ] ||
  fail "a's round did not take the snippet in"
a_setting() { "$devtool" settings load --data-dir "$A1" | jq -c ".$1"; }
[ "$(a_setting 'shared_dictionaries[0].snippets')" = '[{"spoken":"team sig","written":"Regards\nTeam B"}]' ] ||
  fail "the snippet was not kept as received: $(a_setting shared_dictionaries)"
[ "$(a_setting dictionary_snippets)" = '[]' ] || fail "another account's snippet reached the personal list"
# The first line is the text; a note on the snippet follows.
[ "$("$devtool" cleanup --settings "$A1/settings_store.json" "team sig" | head -n 1)" = "Regards Team B" ] ||
  fail "the clean-up inserted the line break"
on "$B1" b@example.org remove_shared_member "{\"id\":\"$id\",\"member\":\"$member\"}" | jq -e '.ok' >/dev/null ||
  fail "removing a@example.org"
on "$A1" a@example.org sync_shared_dictionaries '{}' | jq -e '.ok' >/dev/null || fail "a's round after the removal"
[ "$(a_setting shared_dictionaries)" = '[]' ] || fail "the dictionary stayed"
[ "$(a_setting vanished_shared_dictionaries)" = "[{\"id\":\"$id\",\"name\":\"Team B\",\"entries\":1,\"words\":[],\"replacements\":[],\"snippets\":[]}]" ] ||
  fail "the message: $(a_setting vanished_shared_dictionaries)"
echo "shared: ok"

# ---- learned words and word usage -----------------------------------------
"$devtool" settings set custom_words '["müller","MÜLLER"," Müller ","Zug"]' --data-dir "$D1" >/dev/null
sqlite3 "$D1/history.db" "insert into correction_targets (word, written, seen) values ('müller','Müller',3);
  insert into custom_word_usage (word, applied) values ('x',3),('y',4);"
cmd revert_learned_word '{"word":" Müller "}' | jq -e '.ok' >/dev/null || fail "revert_learned_word"
[ "$(setting custom_words)" = '["Zug"]' ] || fail "the word variants stayed"
[ "$(setting dismissed_correction_words)" = '["müller"]' ] || fail "müller is not blocked"
[ "$(sqlite3 "$D1/history.db" "select count(*) from correction_targets where word='müller'")" = 0 ] ||
  fail "the correction target stayed"
cmd rename_custom_word_usage '{"from":"x","to":"y"}' | jq -e '.ok' >/dev/null || fail "rename_custom_word_usage"
[ "$(sqlite3 "$D1/history.db" "select word, applied from custom_word_usage")" = "y|7" ] || fail "the counts were not moved"
echo "learned and usage: ok"
