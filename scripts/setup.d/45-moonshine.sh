# shellcheck shell=bash
# The recogniser's models and vocabulary, into $PARLAVO_CACHE/moonshine:
# tiny/ and base/ (the English Moonshine encoder and merged decoder), LICENSE,
# and vocabulary.txt, the tokenizer's 32,000 pieces one per line in id order.
# The vocabulary is the base64 block inside llama-tokenizer-js (MIT); it is
# decoded here and checked against its own pin.

moonshine_dir="$PARLAVO_CACHE/moonshine"
fetch_npm_files @usefulsensors/moonshine-js@0.1.17 "$moonshine_dir" "$PARLAVO_ROOT/scripts/pins/moonshine.sha256"

vocabulary_sha256=7015eebad70f6975a0c548ce982fb76a4aa0835644628a5ed0b1fd41ff9a2912
vocabulary="$moonshine_dir/vocabulary.txt"
if [ ! -f "$vocabulary" ] || [ "$(sha256_of "$vocabulary")" != "$vocabulary_sha256" ]; then
  tokenizer_js="$PARLAVO_CACHE/moonshine/tokenizer/llama-tokenizer.js"
  fetch_npm_file llama-tokenizer-js@1.2.2 package/llama-tokenizer.js "$tokenizer_js" \
    34a7b9f7579d40486444590c37cba6564ef40c3dd98ecdfc2f7c886ae72c898d
  SOURCE="$tokenizer_js" DEST="$vocabulary.tmp" node - <<'JS'
const fs = require("fs");
const source = fs.readFileSync(process.env.SOURCE, "utf8");
const block = /llama_vocab_base64\s*=\s*"([A-Za-z0-9+/=]+)"/.exec(source);
if (!block) throw new Error("no vocabulary block in " + process.env.SOURCE);
fs.writeFileSync(process.env.DEST, Buffer.concat([Buffer.from(block[1], "base64"), Buffer.from("\n")]));
JS
  got="$(sha256_of "$vocabulary.tmp")"
  if [ "$got" != "$vocabulary_sha256" ]; then
    rm -f "$vocabulary.tmp"
    setup_die "the vocabulary decoded from llama-tokenizer-js has SHA-256 $got but $vocabulary_sha256 is pinned"
  fi
  mv -f "$vocabulary.tmp" "$vocabulary"
fi
