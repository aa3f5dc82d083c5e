#!/usr/bin/env bash
# The set-up's pinned fetch: a good file is kept, a changed cached file is
# reported and taken again, and a file that does not match its pin right after
# a fresh fetch stops the set-up. `npm` is replaced by a local packer so the
# test needs no network.
set -euo pipefail
root="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/pkg/package/lib" "$work/bin"
printf 'library bytes\n' >"$work/pkg/package/lib/libdemo.so"
tar -czf "$work/demo.tgz" -C "$work/pkg" package
cat >"$work/bin/npm" <<FAKE
#!/usr/bin/env bash
cp "$work/demo.tgz" ./demo-1.0.0.tgz && echo demo-1.0.0.tgz
FAKE
chmod +x "$work/bin/npm"
export PATH="$work/bin:$PATH" PARLAVO_ROOT="$root" PARLAVO_CACHE="$work/cache" PARLAVO_DOWNLOAD_CACHE="$work/downloads"
. "$root/scripts/lib/setup-lib.sh"
good="$(sha256sum "$work/pkg/package/lib/libdemo.so" | cut -d' ' -f1)"
dest="$work/cache/deps/libdemo.so"

fail() { echo "FAIL: $*" >&2; exit 1; }

# 1. A first fetch leaves exactly the pinned file.
fetch_npm_file demo@1.0.0 package/lib/libdemo.so "$dest" "$good"
[ "$(sha256_of "$dest")" = "$good" ] || fail "first fetch"

# 2. One changed byte is noticed, named, and repaired.
printf 'X' | dd of="$dest" bs=1 seek=3 conv=notrunc 2>/dev/null
out="$( (fetch_npm_file demo@1.0.0 package/lib/libdemo.so "$dest" "$good") 2>&1)"
[[ "$out" == *"$dest does not match its pinned SHA-256"* ]] || fail "damage not reported: $out"
[ "$(sha256_of "$dest")" = "$good" ] || fail "damaged file not replaced"

# 3. A fresh fetch that does not match its pin stops with a clear message.
wrong="0000000000000000000000000000000000000000000000000000000000000000"
rm -f "$dest"
if out="$( (fetch_npm_file demo@1.0.0 package/lib/libdemo.so "$dest" "$wrong") 2>&1)"; then
  fail "a pin mismatch did not stop the set-up"
fi
[[ "$out" == *"package/lib/libdemo.so from demo@1.0.0 has SHA-256 $good but $wrong is pinned"* ]] || fail "message: $out"
[ ! -e "$dest" ] || fail "a mismatching file was left in place"
echo "fetch_pinned: ok"
