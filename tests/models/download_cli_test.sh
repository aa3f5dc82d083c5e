#!/usr/bin/env bash
# The developer tool's download against the loopback release server: a clean
# download, a server killed mid-transfer and the resumed download after it,
# and a wrong checksum.
set -euo pipefail
devtool="$1"
server="$2"
work="$(mktemp -d)"
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

model=parlavo-tier-light-1.0.0.gguf
mkdir -p "$work/release"
head -c 8388608 /dev/urandom >"$work/release/$model"
(cd "$work/release" && sha256sum "$model" >"$model.sha256")
served_sha="$(cut -d' ' -f1 "$work/release/$model.sha256")"
final="$work/data/models/$model"
partial="$final.partial"

start_server() {
  "$server" --dir "$work/release" "$@" >"$work/server.out" &
  server_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/server.out" ] && break
    sleep 0.05
  done
  base="$(head -n1 "$work/server.out")"
  [ -n "$base" ] || fail "the release server did not start"
}

download() { "$devtool" download tier-light --release-base "$base" --data-dir "$work/data"; }

# A server that dies mid-transfer leaves the partial file.
start_server --piece-size 65536 --piece-delay-ms 5
download >"$work/first.out" 2>"$work/first.err" &
download_pid=$!
for _ in $(seq 200); do
  [ -f "$partial" ] && [ "$(stat -c %s "$partial")" -gt 1000000 ] && break
  sleep 0.02
done
kill -9 "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=""
if wait "$download_pid"; then fail "the download survived its server"; fi
[ -f "$partial" ] || fail "no partial file after the interrupted download"
kept="$(stat -c %s "$partial")"
echo "interrupted after $kept bytes"
[ "$kept" -gt 0 ] && [ "$kept" -lt 8388608 ] || fail "partial file holds $kept bytes"

# The next run resumes from there and installs the verified file.
start_server
download >"$work/second.out" 2>"$work/second.err" || { cat "$work/second.err"; fail "the resumed download failed"; }
grep -q "Resuming download of model tier-light from byte $kept" "$work/second.err" || fail "no resume from byte $kept"
grep -q '^event model-download-complete "tier-light"$' "$work/second.out" || fail "no completion event"
[ "$(sha256sum "$final" | cut -d' ' -f1)" = "$served_sha" ] || fail "the installed file differs from the served one"
[ ! -e "$partial" ] || fail "the partial file is still there"
stop_server

# A wrong checksum deletes the partial file and says so.
rm -f "$final"
start_server --wrong-checksum
if download >"$work/third.out" 2>"$work/third.err"; then fail "a corrupt download was installed"; fi
grep -q "Download verification failed for model tier-light: file is corrupt. Please retry." "$work/third.err" ||
  fail "no verification failure reported"
[ ! -e "$partial" ] && [ ! -e "$final" ] || fail "the corrupt file was kept"
echo "ok"
