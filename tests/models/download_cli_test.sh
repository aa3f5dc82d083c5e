#!/usr/bin/env bash
# The developer tool's download against the fake service's release files: a
# clean download, a service killed mid-transfer and the resumed download
# after it, and a wrong checksum.
set -euo pipefail
devtool="$1"
server="$2"
work="$(mktemp -d)"
server_pid=""
# The service runs until its stdin closes: a pipe held open on descriptor 3.
stop_server() {
  if [ -n "$server_pid" ]; then
    exec 3>&-
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

model=parlavo-tier-light-1.0.0.gguf
release="$work/service/releases/models"
mkdir -p "$release"
head -c 8388608 /dev/urandom >"$release/$model"
(cd "$release" && sha256sum "$model" >"$model.sha256")
served_sha="$(cut -d' ' -f1 "$release/$model.sha256")"
final="$work/data/models/$model"
partial="$final.partial"

start_server() {
  rm -f "$work/in"
  mkfifo "$work/in"
  "$server" --port 0 --data "$work/service" "$@" <"$work/in" >"$work/server.out" &
  server_pid=$!
  exec 3>"$work/in"
  # The first line names the base once the service listens.
  for _ in $(seq 200); do
    [ -s "$work/server.out" ] && break
    sleep 0.05
  done
  line="$(head -n1 "$work/server.out")"
  base="$(printf '%s' "$line" | sed -n 's/^{"base":"\(.*\)"}$/\1/p')/releases"
  [ "$base" != "/releases" ] || fail "the fake service did not start"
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
exec 3>&-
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
