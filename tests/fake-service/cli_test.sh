#!/usr/bin/env bash
# The command-line entry and the control API over HTTP, as a shell script
# uses them: the base on stdout, an upload recognised, a script loaded, the
# journal read, and the exit when stdin closes.
set -euo pipefail
service="$1"
sample="$2"
work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && { exec 3>&- || true; wait "$pid" 2>/dev/null || true; }; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
json() { python3 -c "import json,sys; d=json.load(sys.stdin); print($1)"; }

# Starts the service with its stdin on a pipe held open on fd 3 (closing it
# ends the service) and reads the base it prints.
start_service() {
  rm -f "$work/in" "$work/out"
  mkfifo "$work/in"
  "$service" --port 0 "$@" <"$work/in" >"$work/out" &
  pid=$!
  exec 3>"$work/in"
  for _ in $(seq 200); do
    [ -s "$work/out" ] && break
    sleep 0.05
  done
  base="$(json 'd["base"]' <"$work/out")"
}

start_service --data "$work/data"
[[ "$base" =~ ^http://127\.0\.0\.1:[0-9]+$ ]] || fail "no base printed: $(cat "$work/out")"

token="$(curl -sf -X POST "$base/auth/token" -H 'Content-Type: application/json' \
  -d '{"refresh_token":"seed-refresh-token"}' | json 'd["access_token"]')"
text="$(curl -sf -F "file=@$sample" "$base/v1/transcribe" -H "Authorization: Bearer $token" | json 'd["text"]')"
[ -n "$text" ] || fail "no text recognised"
echo "recognised: $text"

curl -sf -X POST "$base/_fake-service/script" \
  -d '{"method":"POST","path":"/v1/refine","action":{"status":429,"json":{"error":"slow down"}}}' >/dev/null
status="$(curl -s -o "$work/body" -w '%{http_code}' -X POST "$base/v1/refine" -H "Authorization: Bearer $token" \
  -d '{"transcript":"x"}')"
[ "$status" = 429 ] || fail "the scripted status did not come: $status"
[ "$(cat "$work/body")" = '{"error":"slow down"}' ] || fail "the scripted body did not come"
curl -sf "$base/_fake-service/wait?method=POST&path=/v1/refine&count=1&timeout_ms=5000" >/dev/null ||
  fail "the wait did not see the request"
[ "$(curl -sf "$base/_fake-service/journal" | json '[e["path"] for e in d]')" = \
  "['/auth/token', '/v1/transcribe', '/v1/refine']" ] || fail "the journal is not the requests in order"

exec 3>&-
for _ in $(seq 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if kill -0 "$pid" 2>/dev/null; then fail "the service outlived its stdin"; fi
wait "$pid"
pid=""

# With --keep-accounts a sign-in outlives the service: the refresh token the
# last run handed out is renewed by the next run, the spent one is refused.
start_keeping() { start_service --data "$work/kept" --keep-accounts; }
stop_keeping() {
  exec 3>&-
  wait "$pid"
  pid=""
}
renew() {
  curl -s -o "$work/pair" -w '%{http_code}' -X POST "$base/auth/token" -H 'Content-Type: application/json' \
    -d "{\"refresh_token\":\"$1\"}"
}
mkdir -p "$work/kept"
start_keeping
code="$(curl -s -o /dev/null -w '%{redirect_url}' "$base/login?redirect_uri=http://127.0.0.1:9/cb" | sed -n 's/.*code=\([^&]*\).*/\1/p')"
first="$(curl -sf -X POST "$base/auth/handover" -H 'Content-Type: application/json' -d "{\"code\":\"$code\"}" |
  json 'd["refresh_token"]')"
[ "$(stat -c %a "$work/kept/accounts.json")" = 600 ] || fail "the kept accounts are readable by others"
stop_keeping
start_keeping
[ "$(renew "$first")" = 200 ] || fail "the kept sign-in was not renewed after a restart"
second="$(json 'd["refresh_token"]' <"$work/pair")"
stop_keeping
start_keeping
[ "$(renew "$first")" = 401 ] || fail "a spent refresh token was renewed"
[ "$(renew "$second")" = 200 ] || fail "the renewed token did not outlive the second restart"
stop_keeping
echo ok
