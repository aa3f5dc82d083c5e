// parlavo-model-builder: writes the engine's model files (GGUF containers)
// from the Moonshine English models, their licence and the tokenizer's
// vocabulary, as the set-up fetches them, each with its SHA-256 recorded
// beside it ("<file>.sha256").
//
//   parlavo-model-builder --source DIR --out-dir DIR [--tier tier-light|tier-strong] [--version 1.0.0]
//                         [--facts-out FILE]
//
// The source folder holds tiny/ and base/ (encoder_model.onnx and
// decoder_model_merged.onnx each), LICENSE and vocabulary.txt (one token
// piece per line, in id order). The decoder's output projection reads its
// 8-bit token table directly in the graph it stores (graph_edit.hpp).
//
// With --facts-out it also writes, read back from the files it built, the
// table of tier facts the program's catalogue compiles in: each file's size,
// languages, translation and language detection, and its measured figures.

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/transcribe/checksum/recorded_checksum.hpp"
#include "engine/transcribe/checksum/sha256.hpp"
#include "engine/transcribe/graph/graph_edit.hpp"
#include "engine/transcribe/gguf/gguf.hpp"
#include "engine/transcribe/gguf/model_format.hpp"
#include "tools/model-builder/tier_presets.hpp"

namespace {

namespace fs = std::filesystem;
namespace gguf = parlavo::gguf;
namespace format = parlavo::gguf::model_format;
using parlavo::model_builder::TierPreset;

// The vocabulary's size and its control tokens.
constexpr std::size_t kVocabularySize = 32000;
constexpr std::uint32_t kBosToken = 1;
constexpr std::uint32_t kEosToken = 2;
constexpr std::uint32_t kUnknownToken = 0;

struct Options {
  fs::path source;
  fs::path out_dir;
  std::string tier;  // empty: every tier
  std::string version = "1.0.0";
  fs::path facts_out;  // empty: no table of facts
};

parlavo::Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return parlavo::fail(path.string() + " is missing (run scripts/setup)");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// One piece per line; a piece may hold a carriage return, never a line feed.
parlavo::Result<std::vector<std::string>> read_vocabulary(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text->size()) {
    auto end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    pieces.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  if (pieces.size() != kVocabularySize || pieces[kUnknownToken] != "<unk>" || pieces[kBosToken] != "<s>" ||
      pieces[kEosToken] != "</s>")
    return parlavo::fail(path.string() + " is not the 32,000-piece vocabulary the models were trained with");
  return pieces;
}

// The MIT licence that covers the English models: the first section of the
// package's licence file (the second covers a model not taken).
parlavo::Result<std::string> english_license(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  const auto first = text->find("\nSECTION 1 ");
  const auto second = text->find("\nSECTION 2 ");
  if (first == std::string::npos || second == std::string::npos || second < first)
    return parlavo::fail(path.string() + " does not have the expected sections");
  const auto body_start = text->find('\n', first + 1) + 1;
  auto body = text->substr(body_start, second - body_start);
  body.erase(0, body.find_first_not_of("\n "));
  body.erase(body.find_last_not_of("\n ") + 1);
  if (!body.starts_with("MIT License")) return parlavo::fail(path.string() + ": the English models' section is not the MIT licence");
  return body;
}

fs::path model_path(const Options& options, const TierPreset& tier) {
  return options.out_dir / ("parlavo-" + std::string(tier.id) + "-" + options.version + ".gguf");
}

std::string float_text(double value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value)).ptr;
  return std::string(buffer, end) + "F";
}

// One row of the facts table, read from the built file itself.
parlavo::Result<std::string> facts_row(const fs::path& file, std::string_view id) {
  auto reader = gguf::Reader::open(file);
  if (!reader) return parlavo::fail(reader.error().message);
  const auto* languages = reader->find(format::kLanguagesKey);
  const auto codes = languages ? languages->as_strings() : std::nullopt;
  if (!codes || codes->empty()) return parlavo::fail(file.string() + " names no languages");
  std::string joined;
  for (const auto& code : *codes) {
    if (code.empty() || code.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") != std::string::npos)
      return parlavo::fail(file.string() + " names the language '" + code + "'");
    joined += (joined.empty() ? "" : ",") + code;
  }
  const auto flag = [&](std::string_view key) {
    const auto* value = reader->find(key);
    return value && value->as_bool().value_or(false);
  };
  const auto figure = [&](std::string_view key) -> std::optional<double> {
    const auto* value = reader->find(key);
    const auto* number = value ? std::get_if<double>(&value->data) : nullptr;
    return number ? std::optional(*number) : std::nullopt;
  };
  const auto wer = figure(parlavo::model_builder::kWordErrorRateKey);
  const auto rtf = figure(parlavo::model_builder::kRealTimeFactorKey);
  if (!wer || !rtf) return parlavo::fail(file.string() + " lacks its measured figures");
  std::error_code ec;
  const auto bytes = fs::file_size(file, ec);
  if (ec) return parlavo::fail(file.string() + ": " + ec.message());
  return "    {\"" + std::string(id) + "\", " + std::to_string(bytes) + "ULL, \"" + joined + "\", " +
         (flag(format::kTranslateKey) ? "true" : "false") + ", " +
         (flag(format::kLanguageDetectKey) ? "true" : "false") + ", " + float_text(*wer) + ", " + float_text(*rtf) +
         "},\n";
}

// The rows of every tier (all of them built), in the presets' order; the
// table is replaced whole.
parlavo::Status write_facts(const Options& options) {
  std::string text =
      "// Written by parlavo-model-builder from the model files of this build; not\n"
      "// edited by hand. {id, file bytes, languages, translates, detects the\n"
      "// language, word error rate, real-time factor}\n";
  for (const auto& tier : parlavo::model_builder::kTierPresets) {
    auto row = facts_row(model_path(options, tier), tier.id);
    if (!row) return std::unexpected(row.error());
    text += *row;
  }
  const auto temporary = fs::path(options.facts_out.string() + ".tmp");
  std::error_code ec;
  fs::create_directories(options.facts_out.parent_path(), ec);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return parlavo::fail("cannot write " + temporary.string());
  }
  fs::rename(temporary, options.facts_out, ec);
  if (ec) return parlavo::fail("cannot write " + options.facts_out.string() + ": " + ec.message());
  return {};
}

parlavo::Status build(const Options& options, const TierPreset& tier) {
  auto vocabulary = read_vocabulary(options.source / "vocabulary.txt");
  if (!vocabulary) return std::unexpected(vocabulary.error());
  auto license = english_license(options.source / "LICENSE");
  if (!license) return std::unexpected(license.error());
  std::vector<gguf::KeyValue> metadata{
      {std::string(format::kArchitectureKey), gguf::Value::string(std::string(format::kArchitecture))},
      {std::string(format::kNameKey), gguf::Value::string(std::string(tier.name))},
      {std::string(format::kVersionKey), gguf::Value::string(options.version)},
      {std::string(format::kDescriptionKey), gguf::Value::string(std::string(tier.description))},
      {std::string(format::kLicenseKey), gguf::Value::string("MIT")},
      {std::string(format::kLicenseTextKey), gguf::Value::string(*license)},
      {std::string(format::kLanguagesKey), gguf::Value::strings({"en"})},
      {std::string(format::kVariantKey), gguf::Value::string(std::string(tier.id))},
      {std::string(format::kSampleRateKey), gguf::Value::u32(16000)},
      {std::string(format::kStreamingKey), gguf::Value::boolean(true)},
      {std::string(format::kTranslateKey), gguf::Value::boolean(false)},
      {std::string(format::kLanguageDetectKey), gguf::Value::boolean(false)},
      {std::string(parlavo::model_builder::kWordErrorRateKey), gguf::Value::f32(tier.word_error_rate)},
      {std::string(parlavo::model_builder::kRealTimeFactorKey), gguf::Value::f32(tier.real_time_factor)},
      {std::string(format::kTokenizerModelKey), gguf::Value::string(std::string(format::kTokenizerModel))},
      {std::string(format::kTokensKey), gguf::Value::strings(*vocabulary)},
      {std::string(format::kBosKey), gguf::Value::u32(kBosToken)},
      {std::string(format::kEosKey), gguf::Value::u32(kEosToken)},
      {std::string(format::kUnknownKey), gguf::Value::u32(kUnknownToken)},
  };
  const auto model_dir = options.source / tier.model;
  const auto encoder = model_dir / "encoder_model.onnx";
  if (!fs::is_regular_file(encoder)) return parlavo::fail(encoder.string() + " is missing (run scripts/setup)");
  auto decoder = read_file(model_dir / "decoder_model_merged.onnx");
  if (!decoder) return parlavo::fail(decoder.error().message);
  auto packed = parlavo::model_graph::pack_token_projection(*decoder);
  if (!packed) return parlavo::fail((model_dir / "decoder_model_merged.onnx").string() + ": " + packed.error().message);
  std::vector<gguf::TensorSource> tensors{
      {std::string(format::kEncoderTensor), encoder},
      {std::string(format::kDecoderTensor), std::move(*packed)},
  };
  auto out = model_path(options, tier);
  if (auto written = gguf::write_file(out, std::move(metadata), tensors); !written) return written;
  // Read the file back: what the engine will check must hold here already.
  auto reader = gguf::Reader::open(out);
  if (!reader) return parlavo::fail(reader.error().message);
  for (auto graph : {format::kEncoderTensor, format::kDecoderTensor})
    if (reader->find_tensor(graph) == nullptr) return parlavo::fail(out.string() + " lacks " + std::string(graph));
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
    else if (arg == "--facts-out") options.facts_out = value;
    else return false;
  }
  return !options.out_dir.empty() && !options.source.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: %s --source DIR --out-dir DIR [--tier tier-light|tier-strong] [--version 1.0.0]"
                 " [--facts-out FILE]\n",
                 argv[0]);
    return 2;
  }
  std::error_code ec;
  fs::create_directories(options.out_dir, ec);
  bool built = false;
  for (const auto& tier : parlavo::model_builder::kTierPresets) {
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
  if (!options.facts_out.empty()) {
    if (auto written = write_facts(options); !written) {
      std::fprintf(stderr, "parlavo-model-builder: %s\n", written.error().message.c_str());
      return 1;
    }
  }
  return 0;
}
