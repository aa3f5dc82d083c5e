#!/usr/bin/env bash
# The headless jobs of the real executable with the real engine and model
# files: model and device lists, a transcription with recognisable words in
# both output forms, and a refused recording.
set -euo pipefail
parlavo="$1"
models="$2"
speech=/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" TRANSCRIBE_CACHE_DIR="$work/engine-cache"
mkdir -p "$XDG_DATA_HOME/com.parlavo.app/models"
ln -s "$models"/parlavo-tier-light-1.0.0.gguf "$XDG_DATA_HOME/com.parlavo.app/models/"
fail() { echo "FAIL: $*" >&2; exit 1; }

out="$("$parlavo" --list-models 2>/dev/null)"
echo "$out"
grep -q "✓  tier-light" <<<"$out" || fail "the installed light tier is not marked"
grep -qE "^     tier-strong" <<<"$out" || fail "the strong tier is listed as installed"
out="$("$parlavo" --list-devices --list-models 2>/dev/null)"
[[ "$out" == "transcribe-cpp compute devices:"* ]] && ! grep -q "Available models" <<<"$out" ||
  fail "--list-devices with --list-models: $out"

out="$("$parlavo" --transcribe-file "$speech" --model tier-light --repeat 3 2>/dev/null)"
echo "$out"
grep -qE "^model=tier-light device=settings backend=cpu audio=7.10s load=[0-9]+ms best=[0-9]+ms rtf=[0-9.]+x$" <<<"$out" ||
  fail "report line"
grep -qi "dashwood" <<<"$out" || fail "no recognisable words"

json="$("$parlavo" -f "$speech" --model tier-light --json 2>/dev/null)"
[ "$(wc -l <<<"$json")" -eq 1 ] || fail "JSON output is not one line"
python3 - "$json" <<'PY'
import json, sys
d = json.loads(sys.argv[1])
assert list(d) == sorted(d), list(d)
assert "dashwood" in d["text"].lower(), d["text"]
assert len(d["transcribe_ms"]) == 1 and d["best_ms"] == d["transcribe_ms"][0]
PY

sox "$speech" -r 44100 -c 2 "$work/cd.wav"
set +e
err="$("$parlavo" -f "$work/cd.wav" --model tier-light 2>&1 >/dev/null)"; code=$?
set -e
[ "$code" -eq 2 ] || fail "a 44.1 kHz stereo file exits with $code"
grep -q "error: expected 16 kHz mono 16-bit PCM WAV, got 44100 Hz / 2 ch / 16-bit Int" <<<"$err" || fail "$err"
echo "headless: ok"
