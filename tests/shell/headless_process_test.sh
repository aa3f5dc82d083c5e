#!/usr/bin/env bash
# The headless jobs of the real executable with the real engine and model
# files: model and device lists, a transcription with recognisable words in
# both output forms, and refused recordings.
set -euo pipefail
parlavo="$1"
models="$2"
speech=/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"
mkdir -p "$XDG_DATA_HOME/com.parlavo.app/models"
ln -s "$models"/parlavo-tier-light-1.0.0.gguf "$models"/parlavo-tier-light-1.0.0.gguf.sha256 \
  "$XDG_DATA_HOME/com.parlavo.app/models/"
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

# A settings store that is no regular file or no JSON is read as none: the
# job runs as without one, says why, and keeps it aside unread.
store="$XDG_DATA_HOME/com.parlavo.app/settings_store.json"
for kind in zero fifo folder noise; do
  rm -rf "$store" "$store".corrupt-*
  case "$kind" in
    zero) ln -s /dev/zero "$store"; cause="not a regular file (a device)" ;;
    fifo) mkfifo "$store"; cause="not a regular file (a FIFO)" ;;
    folder) mkdir "$store"; cause="not a regular file (a folder)" ;;
    noise) head -c 1000000 /dev/zero | tr '\0' '\377' >"$store"; cause="not valid JSON" ;;
  esac
  out="$(timeout 60 "$parlavo" -f "$speech" --model tier-light 2>"$work/store.err")" ||
    fail "the job over the $kind store failed: $(tail -n 5 "$work/store.err")"
  grep -qi "dashwood" <<<"$out" || fail "the job over the $kind store recognised nothing"
  grep -q "could not be read because it is $cause; kept it as $store.corrupt-" "$work/store.err" ||
    fail "the $kind store: $(grep 'settings store' "$work/store.err")"
  ls -d "$store".corrupt-* >/dev/null || fail "the $kind store was not kept aside"
done
rm -rf "$store" "$store".corrupt-*

sox "$speech" -r 44100 -c 2 "$work/cd.wav"
set +e
err="$("$parlavo" -f "$work/cd.wav" --model tier-light 2>&1 >/dev/null)"; code=$?
set -e
[ "$code" -eq 2 ] || fail "a 44.1 kHz stereo file exits with $code"
grep -q "error: expected 16 kHz mono 16-bit PCM WAV, got 44100 Hz / 2 ch / 16-bit Int" <<<"$err" || fail "$err"
# A model file damaged on the disk no longer matches the checksum recorded
# beside it: the job ends with the reason instead of being taken down by it.
damaged_dir="$work/damaged/com.parlavo.app/models"
mkdir -p "$damaged_dir"
cp "$models"/parlavo-tier-light-1.0.0.gguf "$models"/parlavo-tier-light-1.0.0.gguf.sha256 "$damaged_dir/"
python3 - "$damaged_dir/parlavo-tier-light-1.0.0.gguf" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(3_000_000)  # inside the encoder's graph
    data = bytes(b ^ 0xA5 for b in f.read(4096))
    f.seek(3_000_000)
    f.write(data)
PY
set +e
err="$(XDG_DATA_HOME="$work/damaged" "$parlavo" --transcribe-file "$speech" --model tier-light 2>&1 >/dev/null)"; code=$?
set -e
[ "$code" -eq 1 ] || fail "a damaged model file exits with $code: $err"
grep -qF "model file $damaged_dir/parlavo-tier-light-1.0.0.gguf is damaged: checksum mismatch; download it again" <<<"$err" ||
  fail "no word of the damaged model file: $err"

# A model file in place of an id, with nothing in the data folder: the tier
# of a build tree transcribes as it is.
out="$(XDG_DATA_HOME="$work/empty" "$parlavo" --transcribe-file "$speech" --model "$models/parlavo-tier-light-1.0.0.gguf" 2>/dev/null)" ||
  fail "the model file was not taken: $out"
grep -qE "^model=tier-light device=settings " <<<"$out" && grep -qi "dashwood" <<<"$out" || fail "model file: $out"
[ ! -e "$work/empty/com.parlavo.app/models/parlavo-tier-light-1.0.0.gguf" ] || fail "the model file was copied"

# Files that are not RIFF/WAVE are refused even when their audio would do, and
# a recording cut short is a read error, not a shorter transcript. The short
# option takes its value after '=' as the long one does.
sox "$speech" "$work/speech.flac"
sox "$speech" "$work/speech.aiff"
cp "$speech" "$work/cut.wav"
truncate -s $((44 + 113600)) "$work/cut.wav"
while read -r option file expected; do
  set +e
  err="$("$parlavo" "$option$work/$file" --model tier-light 2>&1 >/dev/null)"; code=$?
  set -e
  [ "$code" -eq 2 ] || fail "$file exits with $code: $err"
  grep -qxF "error: ${expected/PATH/$work/$file}" <<<"$err" || fail "$file: $err"
done <<'CASES'
-f=                 speech.flac  cannot open PATH: not a RIFF/WAVE file
--transcribe-file=  speech.aiff  cannot open PATH: not a RIFF/WAVE file
-f=                 cut.wav      failed to read PATH: the data chunk is cut short (113600 of 227200 bytes)
CASES

# Recordings refused from the header and the file's size, before the samples
# are read and the model loaded: one past the 30 minutes a run takes, a
# sparse file of the 32-bit size field's 4 GiB, and a FIFO, which would wait
# for a writer for ever.
wav_header() {  # data bytes
  python3 - "$1" <<'PY'
import struct, sys
n = int(sys.argv[1])
sys.stdout.buffer.write(b"RIFF" + struct.pack("<I", n + 36) + b"WAVE" + b"fmt " +
                        struct.pack("<IHHIIHH", 16, 1, 1, 16000, 32000, 2, 16) + b"data" + struct.pack("<I", n))
PY
}
wav_header $((30 * 60 * 32000 + 2)) >"$work/long.wav"
truncate -s $((44 + 30 * 60 * 32000 + 2)) "$work/long.wav"
wav_header $((0xFFFFFFFF - 36)) >"$work/4g.wav"
truncate -s $((44 + 0xFFFFFFFF - 36)) "$work/4g.wav"
mkfifo "$work/pipe.wav"
while read -r file expected; do
  set +e
  err="$(timeout 60 "$parlavo" -f "$work/$file" --model tier-light 2>&1 >/dev/null)"; code=$?
  set -e
  [ "$code" -eq 2 ] || fail "$file exits with $code: $err"
  grep -qxF "error: ${expected/PATH/$work/$file}" <<<"$err" || fail "$file: $err"
done <<'CASES'
long.wav  failed to read PATH: the recording is too long: 28800001 samples, at most 28800000 are taken
4g.wav    failed to read PATH: the recording is too long: 2147483629 samples, at most 28800000 are taken
pipe.wav  cannot open PATH: not a regular file
CASES
echo "headless: ok"
