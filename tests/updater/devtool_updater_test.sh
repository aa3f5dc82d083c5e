#!/usr/bin/env bash
# parlavo-devtool updater against the fake service: an install replaces the
# tool's own process with the package's program (same pid) and keeps the old
# folder as inst.old; a package that fails its checks changes nothing, leaves
# no inst.new and puts the running marker back.
set -euo pipefail
tool=$1
service=$2
keys=$3
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && { exec 3>&- || true; wait "$pid" 2>/dev/null || true; }; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
json() { python3 -c "import json,sys; d=json.load(sys.stdin); print($1)"; }

mkfifo "$work/in"
"$service" --port 0 --data "$work/service" --release-version 9.9.9 <"$work/in" >"$work/out" &
pid=$!
exec 3>"$work/in"
for _ in $(seq 200); do
  [ -s "$work/out" ] && break
  sleep 0.05
done
base=$(json 'd["base"]' <"$work/out")
releases="$work/service/releases/stable"
genuine="$releases/Parlavo_9.9.9.zip"

fresh_install() {  # a folder and data folder as they were before the install
  rm -rf "$work/inst" "$work/inst.old" "$work/inst.new" "$work/D"
  mkdir -p "$work/inst/lib" "$work/D/crash-reports"
  printf 'old program\n' >"$work/inst/parlavo"
  printf 'old data\n' >"$work/inst/lib/data"
  printf '{"version":"1.0.5"}' >"$work/D/crash-reports/running"
  (cd "$work/inst" && find . -type f -exec sha256sum {} + | sort) >"$work/before"
}
run_tool() { (cd "$work" && "$tool" updater --release-base "$base" --install-dir inst --data-dir D "$@" check install) }
script_route() {  # PATH BYTES-FILE: the next GET of PATH answers those bytes
  local body
  body=$(base64 -w0 <"$2")
  curl -sf -X POST "$base/_fake-service/script" \
    -d "{\"method\":\"GET\",\"path\":\"$1\",\"action\":{\"status\":200,\"body_base64\":\"$body\"}}" >/dev/null
}
offer() {  # SIGNATURE-FILE URL-PATH: the manifest offers 9.9.9 with these
  python3 - "$1" "$base$2" >"$work/manifest.json" <<'PY'
import json, sys
print(json.dumps({"version": "9.9.9", "notes": None, "pub_date": "2026-01-15T10:00:00Z",
                  "platforms": {"linux-x86_64": {"signature": open(sys.argv[1]).read(), "url": sys.argv[2]}}}))
PY
  script_route /releases/stable/latest.json "$work/manifest.json"
}
expect_refused() {  # WHAT [tool options]
  local what=$1
  shift
  fresh_install
  local output
  output=$(run_tool "$@" 2>"$work/err") && fail "$what: the install did not fail"
  [ "$(tail -n1 <<<"$output")" = '"install_failed"' ] || fail "$what: $(tail -n1 <<<"$output")"
  (cd "$work/inst" && find . -type f -exec sha256sum {} + | sort) | cmp -s - "$work/before" ||
    fail "$what: the installation changed"
  [ ! -e "$work/inst.new" ] || fail "$what: inst.new is left"
  [ ! -e "$work/inst.old" ] || fail "$what: inst.old is left"
  [ -f "$work/D/crash-reports/running" ] || fail "$what: the running marker is not back"
  echo "refused: $what"
}

# The genuine package: the tool's process becomes the new program.
fresh_install
output=$(run_tool)
tool_pid=$(sed -n 's/^pid //p' <<<"$output" | head -n1)
[ "$(grep -x 'parlavo 9.9.9' <<<"$output")" = "parlavo 9.9.9" ] || fail "the new program did not run: $output"
[ "$(sed -n 's/^pid //p' <<<"$output" | tail -n1)" = "$tool_pid" ] || fail "the new program is another process"
[ "$(cat "$work/inst.old/parlavo")" = "old program" ] || fail "inst.old does not hold the old files"
[ "$(cat "$work/inst.old/lib/data")" = "old data" ] || fail "inst.old does not hold the old files"
[ ! -e "$work/D/crash-reports/running" ] || fail "the marker stayed during a successful install"
echo "installed: pid $tool_pid"

# A flipped byte.
python3 -c 'import sys; b=bytearray(open(sys.argv[1],"rb").read()); b[40]^=1; open(sys.argv[2],"wb").write(b)' \
  "$genuine" "$work/flipped.zip"
script_route /releases/stable/Parlavo_9.9.9.zip "$work/flipped.zip"
expect_refused "a flipped byte"

# Another key.
minisign -G -W -q -p "$work/other.pub" -s "$work/other.key"
expect_refused "another key" --public-key "$work/other.pub"

# A genuine signature whose trusted comment names 9.9.8.
minisign -S -q -s "$keys/parlavo-test.key" -m "$genuine" -x "$work/old-comment.minisig" \
  -t "$(printf 'file:Parlavo_9.9.9.zip\tversion:9.9.8')" </dev/null
offer "$work/old-comment.minisig" /releases/stable/Parlavo_9.9.9.zip
expect_refused "a comment naming 9.9.8"

# A correctly signed package with a ../x entry.
python3 - "$work/escape/Parlavo_9.9.9.zip" <<'PY'
import os, sys, zipfile
os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)
with zipfile.ZipFile(sys.argv[1], "w") as z:
    info = zipfile.ZipInfo("parlavo/parlavo"); info.external_attr = 0o100755 << 16
    z.writestr(info, "#!/bin/sh\necho escaped\n")
    z.writestr("../x", "outside")
PY
minisign -S -q -s "$keys/parlavo-test.key" -m "$work/escape/Parlavo_9.9.9.zip" -x "$work/escape.minisig" \
  -t "$(printf 'file:Parlavo_9.9.9.zip\tversion:9.9.9')" </dev/null
offer "$work/escape.minisig" /releases/stable/Parlavo_9.9.9.zip
script_route /releases/stable/Parlavo_9.9.9.zip "$work/escape/Parlavo_9.9.9.zip"
expect_refused "a ../x entry"
[ ! -e "$work/x" ] || fail "the ../x entry was written"
echo ok
