#!/usr/bin/env bash
# The shipped program's embedded front end: every built file is in the table,
# and the policy's script hashes are those openssl computes from the built
# scripts, in the order of their paths. The pages hold no inline script, and
# the two small pages keep their one style element with the nonce token.
set -euo pipefail
dist=$1
generated=$2

expected=()
while IFS= read -r file; do
  expected+=("'sha256-$(openssl dgst -sha256 -binary "$dist/$file" | base64 -w0)'")
done < <(cd "$dist" && find . -name '*.js' -printf '%P\n' | LC_ALL=C sort)
mapfile -t hashes < <(grep -o "'sha256-[A-Za-z0-9+/=]*'" "$generated")
if [[ ${#expected[@]} -ne 4 ]]; then
  echo "the front end should build four scripts, found ${#expected[@]}" >&2
  exit 1
fi
if [[ "${hashes[*]}" != "${expected[*]}" ]]; then
  echo "embedded: ${hashes[*]}" >&2
  echo "built:    ${expected[*]}" >&2
  exit 1
fi

while IFS= read -r file; do
  grep -qF "\"/$file\"" "$generated" || { echo "not embedded: /$file" >&2; exit 1; }
done < <(cd "$dist" && find . -type f -printf '%P\n')

for page in index.html src/overlay/index.html src/notice/index.html; do
  if grep -o '<script[^>]*>' "$dist/$page" | grep -qv ' src="'; then
    echo "$page holds an inline script" >&2
    exit 1
  fi
  if grep -q ' style="' "$dist/$page"; then
    echo "$page holds a style attribute" >&2
    exit 1
  fi
done
for page in src/overlay/index.html src/notice/index.html; do
  count=$(grep -o '<style nonce="__PARLAVO_STYLE_NONCE__">' "$dist/$page" | wc -l)
  [[ $count -eq 1 ]] || { echo "$page: $count style elements with the nonce token" >&2; exit 1; }
done
echo "embedded files and script hashes match: ${#hashes[@]} scripts"
