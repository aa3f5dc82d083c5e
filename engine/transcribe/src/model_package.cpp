/*
 * Turns a GGUF model file into a ModelPackage, or into a failure whose status names the kind of
 * problem. open_package leads: it hashes the file, opens the reader, compares the architecture,
 * lets describe gather the metadata and vocabulary, and reads the two graphs last. A step runs
 * only after the one before it has passed. Descriptive texts and feature flags have fallbacks,
 * while the languages, the tokenizer, its start and stop tokens and both graphs must be present.
 */
#include "engine/transcribe/src/model_package.hpp"

#include <optional>

#include "engine/transcribe/checksum/recorded_checksum.hpp"
#include "engine/transcribe/checksum/sha256.hpp"
#include "engine/transcribe/gguf/gguf.hpp"
#include "engine/transcribe/gguf/model_format.hpp"
#include "engine/transcribe/src/log_sink.hpp"

namespace parlavo::transcribe_engine {
namespace {

namespace fs = std::filesystem;
namespace format = gguf::model_format;

// The fallback covers both an absent key and a value that is not a string; the caller can't tell
// the two apart.
std::string text_or(const gguf::Reader& reader, std::string_view key, std::string fallback) {
  const auto* value = reader.find(key);
  const auto* text = value ? value->as_string() : nullptr;
  return text ? *text : fallback;
}

// A stored false stays false: the fallback applies only where the key is absent or holds no
// boolean.
bool flag_or(const gguf::Reader& reader, std::string_view key, bool fallback) {
  const auto* value = reader.find(key);
  auto flag = value ? value->as_bool() : std::nullopt;
  return flag.value_or(fallback);
}

std::optional<std::uint32_t> token_id(const gguf::Reader& reader, std::string_view key) {
  const auto* value = reader.find(key);
  auto id = value ? value->as_unsigned() : std::nullopt;
  // The range is tested before the cast, which would wrap silently: 4294967296 would become 0 and
  // pass for a real id.
  if (!id || *id > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*id);
}

Outcome<Vocabulary> vocabulary_of(const gguf::Reader& reader) {
  if (text_or(reader, format::kTokenizerModelKey, "") != format::kTokenizerModel)
    return failure(TRANSCRIBE_ERR_MODEL_DATA, "the model's tokenizer is not a " + std::string(format::kTokenizerModel) + " vocabulary");
  const auto* tokens = reader.find(format::kTokensKey);
  auto pieces = tokens ? tokens->as_strings() : std::nullopt;
  auto bos = token_id(reader, format::kBosKey);
  auto eos = token_id(reader, format::kEosKey);
  if (!pieces || pieces->empty() || !bos || !eos)
    return failure(TRANSCRIBE_ERR_MODEL_DATA, "the model's vocabulary is incomplete");
  Vocabulary vocabulary(std::move(*pieces), *bos, *eos);
  // Ids count from zero, so one equal to the size is already outside: with 1000 entries, 999 is
  // the last accepted.
  if (*bos >= vocabulary.size() || *eos >= vocabulary.size())
    return failure(TRANSCRIBE_ERR_MODEL_DATA, "the model's start or stop token is outside its vocabulary");
  return vocabulary;
}

Outcome<ModelPackage> describe(const gguf::Reader& reader) {
  ModelPackage package;
  package.file = reader.path();
  package.name = text_or(reader, format::kNameKey, "");
  package.variant = text_or(reader, format::kVariantKey, "");
  package.license = text_or(reader, format::kLicenseKey, "");
  const auto* languages = reader.find(format::kLanguagesKey);
  auto codes = languages ? languages->as_strings() : std::nullopt;
  if (!codes || codes->empty()) return failure(TRANSCRIBE_ERR_MODEL_DATA, "the model names no language");
  package.languages = std::move(*codes);
  // The key is optional: without it the package keeps its default of 16000, and a key that is
  // present must say the same, so nothing is assigned here.
  if (const auto* rate = reader.find(format::kSampleRateKey)) {
    auto hz = rate->as_unsigned();
    if (!hz || *hz != 16000) return failure(TRANSCRIBE_ERR_UNSUPPORTED_SAMPLE_RATE, "the model expects audio at an unsupported rate");
  }
  package.supports_streaming = flag_or(reader, format::kStreamingKey, false);
  package.supports_translate = flag_or(reader, format::kTranslateKey, false);
  package.supports_language_detect = flag_or(reader, format::kLanguageDetectKey, false);
  auto vocabulary = vocabulary_of(reader);
  if (!vocabulary) return std::unexpected(vocabulary.error());
  package.vocabulary = std::move(*vocabulary);
  // graph_bytes dereferences its lookup untested and relies on this loop having found both tensors
  // in the same reader.
  for (auto graph : {format::kEncoderTensor, format::kDecoderTensor})
    if (reader.find_tensor(graph) == nullptr) return failure(TRANSCRIBE_ERR_MODEL_DATA, "the model lacks " + std::string(graph));
  return package;
}

Outcome<std::string> graph_bytes(const gguf::Reader& reader, std::string_view name) {
  auto bytes = reader.read_tensor(*reader.find_tensor(name));
  if (!bytes) return failure(TRANSCRIBE_ERR_INVALID_MODEL_FILE, bytes.error().message);
  return std::move(*bytes);
}

// The SHA-256 of the model file, which must be the one recorded beside it:
// the runtime parses damaged graphs without checks and may end the process
// over them. A file without a usable record (one the user put there by
// hand) is used as it is.
Outcome<std::string> checked_hash(const fs::path& file) {
  auto hash = model_checksum::sha256_file(file);
  if (!hash) return failure(TRANSCRIBE_ERR_INVALID_MODEL_FILE, hash.error().message);
  auto recorded = model_checksum::read_recorded_checksum(file);
  // The outcome holds an optional: the outer level fails when the record can't be used, the inner
  // one is empty when there is none. Only a record that was read and differs refuses the file.
  if (!recorded) {
    log_message(TRANSCRIBE_LOG_WARN,
                recorded.error().message + "; the model file " + file.string() + " is used unchecked");
  } else if (!*recorded) {
    log_message(TRANSCRIBE_LOG_INFO,
                "no checksum is recorded for the model file " + file.string() + "; it is used unchecked");
  } else if (**recorded != *hash) {
    return failure(TRANSCRIBE_ERR_MODEL_DATA,
                   "model file " + file.string() + " is damaged: checksum mismatch; download it again");
  }
  return std::move(*hash);
}

}  // namespace

Outcome<ModelPackage> open_package(const fs::path& file) {
  std::error_code ec;
  // The error_code overload does not throw: a path that can't be examined is reported as not
  // found, and so is a directory.
  if (!fs::is_regular_file(file, ec)) return failure(TRANSCRIBE_ERR_FILE_NOT_FOUND, "no model file at " + file.string());
  auto hash = checked_hash(file);
  if (!hash) return std::unexpected(hash.error());
  auto reader = gguf::Reader::open(file);
  if (!reader) return failure(TRANSCRIBE_ERR_INVALID_MODEL_FILE, reader.error().message);
  // Compared before describe runs, so a GGUF file of another kind is reported as an unsupported
  // architecture and not as one with missing entries.
  auto arch = text_or(*reader, format::kArchitectureKey, "");
  if (arch != format::kArchitecture) return failure(TRANSCRIBE_ERR_UNSUPPORTED_ARCH, "architecture '" + arch + "' is not supported");
  auto package = describe(*reader);
  if (!package) return package;
  package->sha256 = *hash;
  auto encoder = graph_bytes(*reader, format::kEncoderTensor);
  if (!encoder) return std::unexpected(encoder.error());
  auto decoder = graph_bytes(*reader, format::kDecoderTensor);
  if (!decoder) return std::unexpected(decoder.error());
  package->encoder_graph = std::move(*encoder);
  package->decoder_graph = std::move(*decoder);
  return package;
}

}  // namespace parlavo::transcribe_engine
