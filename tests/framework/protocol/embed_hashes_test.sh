#!/usr/bin/env bash
# fw-embed on the fixture front end: the script hashes in the generated
# context are those openssl computes from the files, one per script, in the
# order of their paths.
set -euo pipefail
fw_embed=$1
fixtures=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$fw_embed" --config "$fixtures/config/app-config.json" --namespace fixture --out "$out" >/dev/null

expected=()
while IFS= read -r file; do
  expected+=("'sha256-$(openssl dgst -sha256 -binary "$fixtures/dist/$file" | base64 -w0)'")
done < <(cd "$fixtures/dist" && find . -name '*.js' -printf '%P\n' | LC_ALL=C sort)

mapfile -t generated < <(grep -o "'sha256-[A-Za-z0-9+/=]*'" "$out/embedded_context.cpp")

if [[ ${#expected[@]} -ne 4 ]]; then
  echo "the fixture should hold four scripts, found ${#expected[@]}" >&2
  exit 1
fi
if [[ "${generated[*]}" != "${expected[*]}" ]]; then
  echo "generated: ${generated[*]}" >&2
  echo "expected:  ${expected[*]}" >&2
  exit 1
fi
echo "script hashes match: ${#generated[@]}"
