# shellcheck shell=bash
# The engine's model files, parlavo-tier-light-1.0.0.gguf and
# parlavo-tier-strong-1.0.0.gguf, with the .sha256 files the builder records
# beside them (the engine checks each model file against its record), built
# from the Moonshine models and vocabulary of 45-moonshine.sh into
# $PARLAVO_CACHE/models.
#
# The set-up runs before the project is configured, so the model builder
# (tools/model-builder, which needs the C++ standard library and OpenSSL's
# libcrypto) is compiled here with one direct compiler call. Both the builder and the models
# are made again only when a source, the model data or this script changes.

models_dir="$PARLAVO_CACHE/models"
builder="$PARLAVO_CACHE/bin/parlavo-model-builder"
model_data="$PARLAVO_CACHE/moonshine"
builder_sources=(
  tools/model-builder/main.cpp
  engine/transcribe/graph/graph_edit.cpp
  engine/transcribe/checksum/recorded_checksum.cpp
  engine/transcribe/checksum/sha256.cpp
  engine/transcribe/gguf/gguf_reader.cpp
  engine/transcribe/gguf/gguf_writer.cpp
)
builder_headers=(
  tools/model-builder/tier_presets.hpp
  engine/transcribe/graph/graph_edit.hpp
  engine/transcribe/checksum/recorded_checksum.hpp
  engine/transcribe/checksum/sha256.hpp
  engine/transcribe/gguf/gguf.hpp
  engine/transcribe/gguf/model_format.hpp
  runtime/error.hpp
)
model_names=(parlavo-tier-light-1.0.0.gguf parlavo-tier-strong-1.0.0.gguf)

[ -f "$model_data/vocabulary.txt" ] || setup_die "$model_data/vocabulary.txt is missing"

models_inputs="$(
  cd "$PARLAVO_ROOT" &&
    sha256sum scripts/setup.d/50-models.sh "${builder_sources[@]}" "${builder_headers[@]}" &&
    sha256sum "$model_data"/{tiny,base}/*.onnx "$model_data/LICENSE" "$model_data/vocabulary.txt"
)"
models_stamp="$models_dir/inputs.stamp"

models_up_to_date() {
  [ -f "$models_stamp" ] && [ "$(cat "$models_stamp")" = "$models_inputs" ] || return 1
  local name
  for name in "${model_names[@]}"; do
    [ -f "$models_dir/$name" ] && [ -f "$models_dir/$name.sha256" ] || return 1
    (cd "$models_dir" && sha256sum --check --status "$name.sha256") || return 1
  done
}

if ! models_up_to_date; then
  setup_say "building the engine's model files"
  mkdir -p "$(dirname "$builder")" "$models_dir"
  (cd "$PARLAVO_ROOT" && "${CXX:-g++}" -std=c++2b -O2 -I. "${builder_sources[@]}" -lcrypto -o "$builder.tmp") ||
    setup_die "cannot compile the model builder"
  mv -f "$builder.tmp" "$builder"
  "$builder" --source "$model_data" --out-dir "$models_dir" >/dev/null || setup_die "the model builder failed"
  printf '%s\n' "$models_inputs" >"$models_stamp"
fi
