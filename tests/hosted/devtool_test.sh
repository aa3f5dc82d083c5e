#!/usr/bin/env bash
# `parlavo-devtool hosted …` over the real clients against the fake service:
# an upload with its form, the live stream at the pace of speech and with a
# held upgrade, refinement and command refusals, the rank, and a report run.
set -euo pipefail
devtool="$1"
service="$2"
sample="$3"
work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && { exec 3>&- || true; wait "$pid" 2>/dev/null || true; }; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkfifo "$work/in"
"$service" --port 0 --data "$work/data" <"$work/in" >"$work/out" &
pid=$!
exec 3>"$work/in"
for _ in $(seq 200); do
  [ -s "$work/out" ] && break
  sleep 0.05
done
base="$(jq -r .base <"$work/out")"
account=(--base "$base" --refresh-token seed-refresh-token)
fresh() { curl -sSf -X POST "$base/_fake-service/reset" >/dev/null || fail "the fake did not reset"; }
script() { curl -sSf -X POST "$base/_fake-service/script" -d "$1" >/dev/null || fail "the fake took no script"; }
journal() { curl -sf "$base/_fake-service/journal"; }

fresh
# The fake recognises on this machine, which may be busy: the deadline is
# not what this checks.
text="$("$devtool" hosted transcribe "$sample" --word Kubernetes --word 'der,Hund,Grafana' --language en --seed 0 \
  --deadline-ms 120000 "${account[@]}")"
[[ "${text,,}" == *"young man"* ]] || fail "no cleaned text: $text"
[ "$(journal | jq -c '[.[] | select(.path=="/v1/transcribe") | .multipart.parts[] |
      if .name=="file" then [.name, .wav.riff_size, .wav.data_size] else [.name, .value] end]')" = \
  '[["file",95716,95680],["language","en"],["context_bias","Kubernetes"],["context_bias","Grafana"]]' ] ||
  fail "the form is not the recording, the language and the two hints"
echo "transcribe: $text"

fresh
text="$("$devtool" hosted stream "$sample" --realtime --wait-ms 120000 "${account[@]}" 2>"$work/stream.err")" ||
  fail "the stream failed: $(cat "$work/stream.err")"
[[ "${text,,}" == *"young man"* ]] || fail "no streamed final: $text"
[ "$(journal | jq -c '.[] | select(.path=="/v1/transcribe-stream") |
      [.close_received, ([.frames[] | select(.direction=="in") |
        if .type=="text" then .payload else (.type + ":" + (.length|tostring)) end] | group_by(.) | map([.[0], length]))]')" = \
  '[false,[["binary:640",1],["binary:960",99],["{\"type\":\"start\"}",1],["{\"type\":\"stop\"}",1]]]' ] ||
  fail "the stream did not carry start, 99 blocks of 960 bytes, one of 640 and stop without a close"
echo "stream: $text"

fresh
script '{"method":"GET","path":"/v1/transcribe-stream","action":{"hold":"upgrade"}}'
if "$devtool" hosted stream "$sample" "${account[@]}" >"$work/held.out" 2>"$work/held.err"; then
  fail "a held upgrade gave a result"
fi
curl -sf -X POST "$base/_fake-service/release?name=upgrade" >/dev/null
grep -q '(timed_out); the recording takes the usual way instead' "$work/held.err" || fail "no timed_out warning"
grep -q '^stream_failed=1$' "$work/held.err" || fail "the failure was not counted once"
[ ! -s "$work/held.out" ] || fail "a held upgrade printed a result"

fresh
script '{"method":"POST","path":"/v1/refine","action":{"status":422,"json":{"error":"not_an_edit"}}}'
out="$("$devtool" hosted refine '{"transcript":"hallo welt","prompt_id":"diktat_cleanup","terms":[]}' "${account[@]}" 2>/dev/null || true)"
[ "$out" = not_an_edit ] || fail "refine printed $out"
[ "$(journal | jq -r '.[] | select(.path=="/v1/refine") | .body')" = \
  '{"transcript":"hallo welt","prompt_id":"diktat_cleanup","terms":[]}' ] || fail "the refine body is not exact"

fresh
script '{"method":"POST","path":"/v1/command","action":{"status":502,"headers":[["Content-Type","text/html"]],"body":"<html><body>Bad Gateway</body></html>"}}'
out="$("$devtool" hosted command '{"text":"a","instruction":"b","terms":[]}' "${account[@]}" 2>/dev/null || true)"
[ "$out" = service_failed ] || fail "command printed $out"

fresh
script '{"method":"GET","path":"/v1/rank","action":{"status":200,"json":{"counted":false,"tier":"top_10","month":"2025-03"}}}'
out="$("$devtool" cmd rank_status '{}' --service-base "$base" --refresh-token seed-refresh-token)"
[ "$out" = '{"ok":true,"value":{"counted":false,"tier":null,"month":"2025-03"}}' ] || fail "rank_status printed $out"
fresh
script '{"method":"GET","path":"/v1/rank","action":{"status":404}}'
out="$("$devtool" cmd rank_status '{}' --service-base "$base" --refresh-token seed-refresh-token 2>/dev/null || true)"
[ "$out" = '{"ok":false,"error":"unsupported"}' ] || fail "rank_status on 404 printed $out"
fresh
script '{"method":"POST","path":"/v1/rank","action":{"status":200,"json":{"counted":false,"tier":"top_1","month":"2025-04"}}}'
out="$("$devtool" hosted rank --counted false "${account[@]}")"
[ "$out" = '{"counted":false,"tier":null,"month":"2025-04"}' ] || fail "hosted rank printed $out"
[ "$(journal | jq -r '.[] | select(.path=="/v1/rank") | .body')" = '{"counted":false}' ] || fail "the choice was not posted"

reports() {
  jq -nc --arg p "$1" '{dictations: [range(120) | {id: ($p + tostring), words: 3, duration_ms: 2000}]}' \
    >"$work/local-dictations.json"
}
fresh
reports a
"$devtool" hosted reports-run --data-dir "$work" "${account[@]}" >/dev/null 2>&1
[ "$(journal | jq -c '[.[] | select(.path=="/v1/local-dictations") | .json.dictations | length]')" = '[50,50,20]' ] ||
  fail "the reports did not go in batches of 50, 50 and 20"
[ "$(jq '.dictations|length' "$work/local-dictations.json")" = 0 ] || fail "the queue file is not empty"
fresh
reports b
script '{"method":"POST","path":"/v1/local-dictations","mode":"nth","nth":2,"action":{"status":503}}'
"$devtool" hosted reports-run --data-dir "$work" "${account[@]}" >/dev/null 2>"$work/reports.err"
grep -q 'local dictations: 70 report(s) stay in the queue (service_failed); the next attempt is in 30s' \
  "$work/reports.err" || fail "no retry line"
echo ok
