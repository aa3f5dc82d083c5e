// parlavo-model-builder: writes the engine's model files (GGUF containers)
// from Debian's pocketsphinx-en-us data, each with its SHA-256 recorded
// beside it ("<file>.sha256").
//
//   parlavo-model-builder --out-dir DIR [--source DIR] [--tier tier-light|tier-strong] [--version 1.0.0]

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/transcribe/checksum/recorded_checksum.hpp"
#include "engine/transcribe/checksum/sha256.hpp"
#include "engine/transcribe/gguf/gguf.hpp"
#include "engine/transcribe/gguf/model_format.hpp"
#include "tools/model-builder/tier_presets.hpp"

namespace {

namespace fs = std::filesystem;
namespace gguf = parlavo::gguf;
namespace format = parlavo::gguf::model_format;
using parlavo::model_builder::TierPreset;

struct Options {
  fs::path source = "/usr/share/pocketsphinx/model/en-us";
  fs::path out_dir;
  std::string tier;  // empty: every tier
  std::string version = "1.0.0";
};

// Where each packed file comes from in Debian's model folder.
fs::path source_of(const fs::path& source, std::string_view unpacked) {
  if (unpacked == format::kDictionaryFile) return source / "cmudict-en-us.dict";
  if (unpacked == format::kLanguageModelFile) return source / "en-us.lm.bin";
  return source / "en-us" / fs::path(unpacked).filename();
}

parlavo::Status build(const Options& options, const TierPreset& tier) {
  std::vector<gguf::KeyValue> metadata{
      {std::string(format::kArchitectureKey), gguf::Value::string(std::string(format::kArchitecture))},
      {std::string(format::kNameKey), gguf::Value::string(std::string(tier.name))},
      {std::string(format::kVersionKey), gguf::Value::string(options.version)},
      {std::string(format::kDescriptionKey), gguf::Value::string(std::string(tier.description))},
      {std::string(format::kLanguagesKey), gguf::Value::strings({"en"})},
      {std::string(format::kVariantKey), gguf::Value::string(std::string(tier.id))},
      {std::string(format::kSampleRateKey), gguf::Value::u32(16000)},
      {std::string(format::kStreamingKey), gguf::Value::boolean(true)},
      {std::string(format::kTranslateKey), gguf::Value::boolean(false)},
      {std::string(format::kLanguageDetectKey), gguf::Value::boolean(false)},
  };
  for (const auto& [name, value] : tier.decoder_options)
    metadata.push_back({std::string(format::kDecoderOptionPrefix) + std::string(name), gguf::Value::string(std::string(value))});

  std::vector<gguf::TensorSource> tensors;
  for (const auto& packed : format::kPackedFiles) {
    auto file = source_of(options.source, packed.unpacked);
    if (!fs::is_regular_file(file)) return parlavo::fail(file.string() + " is missing (Debian package pocketsphinx-en-us)");
    tensors.push_back({std::string(packed.tensor), file});
  }
  auto out = options.out_dir / ("parlavo-" + std::string(tier.id) + "-" + options.version + ".gguf");
  if (auto written = gguf::write_file(out, std::move(metadata), tensors); !written) return written;
  // Read the file back: what the engine will check must hold here already.
  auto reader = gguf::Reader::open(out);
  if (!reader) return parlavo::fail(reader.error().message);
  for (const auto& packed : format::kPackedFiles)
    if (reader->find_tensor(packed.tensor) == nullptr) return parlavo::fail(out.string() + " lacks " + std::string(packed.tensor));
  // The engine checks the file against this record before each use.
  auto sha256 = parlavo::model_checksum::sha256_file(out);
  if (!sha256) return parlavo::fail(sha256.error().message);
  if (auto recorded = parlavo::model_checksum::record_checksum(out, *sha256); !recorded) return recorded;
  std::printf("%s\n", out.string().c_str());
  return {};
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (arg == "--source") options.source = value;
    else if (arg == "--out-dir") options.out_dir = value;
    else if (arg == "--tier") options.tier = value;
    else if (arg == "--version") options.version = value;
    else return false;
  }
  return !options.out_dir.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: %s --out-dir DIR [--source DIR] [--tier tier-light|tier-strong] [--version 1.0.0]\n", argv[0]);
    return 2;
  }
  std::error_code ec;
  fs::create_directories(options.out_dir, ec);
  bool built = false;
  for (const auto& tier : parlavo::model_builder::tier_presets()) {
    if (!options.tier.empty() && options.tier != tier.id) continue;
    built = true;
    if (auto ok = build(options, tier); !ok) {
      std::fprintf(stderr, "parlavo-model-builder: %s\n", ok.error().message.c_str());
      return 1;
    }
  }
  if (!built) {
    std::fprintf(stderr, "parlavo-model-builder: unknown tier '%s'\n", options.tier.c_str());
    return 2;
  }
  return 0;
}
