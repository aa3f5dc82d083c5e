#!/usr/bin/env bash
# Signing in through `parlavo-devtool cmd` as a user does: the sign-in page
# opens in the desktop's default browser (here a browser of ours registered
# for http in a throw-away XDG folder), the token lands in the Secret Service,
# the gate opens, and signing out takes the token away again. The browser
# also probes the callback port while the sign-in waits.
set -euo pipefail
devtool="$1"
service="$2"
. "$(dirname "$0")/../support/desktop.sh"
desktop_require keyring
json() { python3 -c "import json,sys; d=json.load(sys.stdin); print($1)"; }

desktop_start_service "$service"
[[ "$base" =~ ^http://127\.0\.0\.1:[0-9]+$ ]] || fail "no base printed: $(cat "$work/service-out")"

# The browser: records the page address, probes the callback port, then
# follows the site's redirects back to it.
cat >"$work/browser" <<'EOF'
#!/usr/bin/env bash
set -u
trap '' PIPE  # a write to a closed connection fails visibly instead of ending a probe
out="$(dirname "$0")/browser.log"
url="$1"
echo "url $url" >>"$out"
port="$(python3 -c 'import sys,urllib.parse as u; q=u.parse_qs(u.urlsplit(sys.argv[1]).query); print(u.urlsplit(q["redirect_uri"][0]).port)' "$url")"
echo "listening $(ss -Hltn "sport = :$port" | awk '{print $4}' | tr '\n' ' ')" >>"$out"
# One request on its own connection; the answer's length, or why there is
# none (in the log).
raw() {
  exec 4<>"/dev/tcp/127.0.0.1/$port" || { echo "connect failed"; return; }
  # The port may answer after the request line and close before the rest of
  # the head is written: only the answer counts.
  printf '%b' "$1" >&4 2>/dev/null || true
  wc -c <&4
  exec 4>&-
} 2>>"$out"
echo "wrong-state $(raw 'GET /callback?state=nope HTTP/1.1\r\n\r\n')" >>"$out"
echo "post $(raw 'POST /callback HTTP/1.1\r\nContent-Length: 0\r\n\r\n')" >>"$out"
curl -s -L -o /dev/null "$url"
# The listener closes right after its answer; wait for that.
for _ in $(seq 100); do
  (exec 4<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "closed" >>"$out"; exit 0; }
  sleep 0.05
done
echo "still open" >>"$out"
EOF
chmod +x "$work/browser"
export XDG_DATA_HOME="$work/xdg-data" XDG_CONFIG_HOME="$work/xdg-config"
desktop_register_browser "$work/browser"

# The devtool keeps the token as a program started against that address
# does: in the entry of the address's own, never the built-in origin's.
lookup() { secret-tool lookup service "Parlavo test service" user refresh-token origin "$base"; }
run() { "$devtool" cmd --service-base "$base" --data-dir "$work/data" "$@"; }
secret-tool clear service "Parlavo test service" user refresh-token origin "$base" || true

run --events account_sign_in '{"register":true}' >"$work/sign-in" 2>"$work/sign-in.err" ||
  fail "the sign-in failed: $(cat "$work/sign-in" "$work/sign-in.err")"
grep -qxF 'event account-gate-changed "allowed"' "$work/sign-in" || fail "no gate event: $(cat "$work/sign-in")"
[ "$(tail -n1 "$work/sign-in")" = '{"ok":true,"value":{"signed_in":true,"email":"seed@example.org"}}' ] ||
  fail "unexpected answer: $(cat "$work/sign-in")"

log="$work/browser.log"
for _ in $(seq 200); do
  grep -qxE 'closed|still open' "$log" 2>/dev/null && break
  sleep 0.05
done
grep -qE '^url '"$base"'/login\?redirect_uri=http%3A%2F%2F127\.0\.0\.1%3A[0-9]+%2Fcallback&state=[A-Za-z0-9_-]{43}&panel=register$' "$log" ||
  fail "unexpected page address: $(cat "$log")"
grep -qxE 'listening 127\.0\.0\.1:[0-9]+ ' "$log" || fail "the callback port is not on 127.0.0.1 alone: $(cat "$log")"
grep -qx 'wrong-state 66' "$log" || fail "a wrong state got another answer: $(cat "$log")"
grep -qx 'post 64' "$log" || fail "a POST got another answer: $(cat "$log")"
grep -qx 'closed' "$log" || fail "the callback port stayed open: $(cat "$log")"

journal="$(curl -sf "$base/_fake-service/journal")"
paths="$(json '" ".join(e["method"] + " " + e["path"] for e in d)' <<<"$journal")"
[[ "$paths" == *"POST /auth/handover"*"GET /auth/account"* ]] || fail "unexpected requests: $paths"
json '[e for e in d if e["path"] == "/auth/account"][0]["headers"]' <<<"$journal" | grep -q "Bearer" ||
  fail "the account was fetched without the access token"

# The token is in the Secret Service, nowhere in the data folder.
stored="$(lookup)" || fail "no refresh token in the Secret Service"
[ -n "$stored" ] || fail "an empty refresh token was stored"
! grep -rqF -- "$stored" "$work/data" || fail "the refresh token was written into the data folder"
! grep -qF -- "$stored" "$work/sign-in.err" || fail "the refresh token was logged"
[ "$(run account_gate)" = '{"ok":true,"value":"allowed"}' ] || fail "the next run does not find the session"

run account_sign_out >"$work/sign-out" || fail "the sign-out failed: $(cat "$work/sign-out")"
[ "$(cat "$work/sign-out")" = '{"ok":true,"value":{"signed_in":false,"email":null}}' ] ||
  fail "unexpected sign-out answer: $(cat "$work/sign-out")"
if lookup; then fail "the refresh token outlived the sign-out"; fi
[ "$(run account_gate)" = '{"ok":true,"value":"sign_in_required"}' ] || fail "the gate stayed open"
echo ok
