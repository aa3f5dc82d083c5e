# The recording the main job transcribes: a librivox reading from Debian's
# pocketsphinx test data (16 kHz mono 16-bit).
sample_src=/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav
sample_dest="$PARLAVO_ROOT/resources/samples/sample.wav"
if ! cmp -s "$sample_src" "$sample_dest" 2>/dev/null; then
  mkdir -p "$(dirname "$sample_dest")"
  cp "$sample_src" "$sample_dest"
fi
