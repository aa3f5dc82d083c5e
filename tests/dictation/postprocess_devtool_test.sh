#!/usr/bin/env bash
# The devtool's post-processing converts Chinese script by the language setting.
set -euo pipefail
devtool="$1"
check() {
  local want="$1"; shift
  local got
  got="$("$devtool" postprocess "$@")"
  [ "$got" = "$want" ] || { echo "FAIL: postprocess $* gave '$got', want '$want'"; exit 1; }
}
check "簡體中文" --selected-language zh-Hant "简体中文"
check "简体中文" --selected-language zh-Hans "簡體中文"
check "简体中文" --selected-language zh "简体中文"
echo ok
