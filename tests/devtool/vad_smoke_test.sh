#!/usr/bin/env bash
# vad-smoke on real speech reports most frames as speech; on digital silence none.
set -euo pipefail
devtool="$1"
speech_wav=/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

out="$("$devtool" vad-smoke "$speech_wav")"
echo "speech: $out"
frames="$(sed -E 's/frames=([0-9]+) speech=([0-9]+)/\1/' <<<"$out")"
speech="$(sed -E 's/frames=([0-9]+) speech=([0-9]+)/\2/' <<<"$out")"
[ "$frames" -gt 0 ] && [ $((speech * 2)) -gt "$frames" ] || { echo "FAIL: speech not detected"; exit 1; }

sox -n -r 16000 -c 1 -b 16 "$work/silence.wav" trim 0 3
out="$("$devtool" vad-smoke "$work/silence.wav")"
echo "silence: $out"
[ "$out" = "frames=93 speech=0" ] || { echo "FAIL: silence"; exit 1; }

if "$devtool" vad-smoke /usr/share/pocketsphinx/test/data/goforward.raw 2>/dev/null; then
  echo "FAIL: a file that is not a WAV was accepted"; exit 1
fi
