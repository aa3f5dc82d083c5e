#!/usr/bin/env bash
# Both text catalogues: same keys, same placeholders per key, complete
# plural pairs, no empty or multi-line text.
set -euo pipefail
exec node "$1/tools/check-texts.mjs" "$1/locales"
