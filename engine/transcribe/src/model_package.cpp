#include "engine/transcribe/src/model_package.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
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

enum class OptionKind { Real, Integer, Flag };

struct AllowedOption {
  std::string_view name;
  OptionKind kind;
};

// Search and pruning settings a model file may choose. Nothing that names a
// file or folder is accepted: a model file must not make the back end read
// or write anywhere else.
constexpr std::array<AllowedOption, 34> kAllowedOptions{{
    {"beam", OptionKind::Real},           {"wbeam", OptionKind::Real},          {"pbeam", OptionKind::Real},
    {"lpbeam", OptionKind::Real},         {"lponlybeam", OptionKind::Real},     {"fwdflatbeam", OptionKind::Real},
    {"fwdflatwbeam", OptionKind::Real},   {"pl_window", OptionKind::Integer},   {"pl_beam", OptionKind::Real},
    {"pl_pbeam", OptionKind::Real},       {"pl_weight", OptionKind::Real},      {"fwdtree", OptionKind::Flag},
    {"fwdflat", OptionKind::Flag},        {"bestpath", OptionKind::Flag},       {"maxwpf", OptionKind::Integer},
    {"maxhmmpf", OptionKind::Integer},    {"topn", OptionKind::Integer},        {"ds", OptionKind::Integer},
    {"lw", OptionKind::Real},             {"fwdflatlw", OptionKind::Real},      {"bestpathlw", OptionKind::Real},
    {"wip", OptionKind::Real},            {"pip", OptionKind::Real},            {"silprob", OptionKind::Real},
    {"fillprob", OptionKind::Real},       {"remove_silence", OptionKind::Flag}, {"remove_noise", OptionKind::Flag},
    {"vad_threshold", OptionKind::Real},  {"vad_prespeech", OptionKind::Integer}, {"vad_postspeech", OptionKind::Integer},
    {"latsize", OptionKind::Integer},     {"fwdflatefwid", OptionKind::Integer}, {"fwdflatsfwin", OptionKind::Integer},
    {"compallsen", OptionKind::Flag},
}};

bool valid_value(OptionKind kind, const std::string& value) {
  const char* begin = value.data();
  const char* end = begin + value.size();
  switch (kind) {
    case OptionKind::Flag:
      return value == "yes" || value == "no";
    case OptionKind::Integer: {
      long parsed = 0;
      auto [at, ec] = std::from_chars(begin, end, parsed);
      return ec == std::errc{} && at == end;
    }
    case OptionKind::Real: {
      double parsed = 0;
      auto [at, ec] = std::from_chars(begin, end, parsed);
      return ec == std::errc{} && at == end && std::isfinite(parsed);
    }
  }
  return false;
}

Outcome<std::vector<std::pair<std::string, std::string>>> decoder_options(const gguf::Reader& reader) {
  std::vector<std::pair<std::string, std::string>> options;
  for (const auto& kv : reader.metadata()) {
    if (!kv.key.starts_with(format::kDecoderOptionPrefix)) continue;
    auto name = std::string_view(kv.key).substr(format::kDecoderOptionPrefix.size());
    const auto* value = kv.value.as_string();
    const AllowedOption* allowed = nullptr;
    for (const auto& option : kAllowedOptions)
      if (option.name == name) allowed = &option;
    if (allowed == nullptr) return failure(TRANSCRIBE_ERR_UNSUPPORTED_PARAMETER, "decoder option '" + std::string(name) + "' is not accepted");
    if (value == nullptr || !valid_value(allowed->kind, *value))
      return failure(TRANSCRIBE_ERR_MODEL_DATA, "decoder option '" + std::string(name) + "' has an invalid value");
    options.emplace_back("-" + std::string(name), *value);
  }
  return options;
}

std::string text_or(const gguf::Reader& reader, std::string_view key, std::string fallback) {
  const auto* value = reader.find(key);
  const auto* text = value ? value->as_string() : nullptr;
  return text ? *text : fallback;
}

bool flag_or(const gguf::Reader& reader, std::string_view key, bool fallback) {
  const auto* value = reader.find(key);
  auto flag = value ? value->as_bool() : std::nullopt;
  return flag.value_or(fallback);
}

Outcome<ModelPackage> describe(const gguf::Reader& reader) {
  ModelPackage package;
  package.file = reader.path();
  package.name = text_or(reader, format::kNameKey, "");
  package.variant = text_or(reader, format::kVariantKey, "");
  const auto* languages = reader.find(format::kLanguagesKey);
  auto codes = languages ? languages->as_strings() : std::nullopt;
  if (!codes || codes->empty()) return failure(TRANSCRIBE_ERR_MODEL_DATA, "the model names no language");
  package.languages = std::move(*codes);
  if (const auto* rate = reader.find(format::kSampleRateKey)) {
    auto hz = rate->as_unsigned();
    if (!hz || *hz != 16000) return failure(TRANSCRIBE_ERR_UNSUPPORTED_SAMPLE_RATE, "the model expects audio at an unsupported rate");
  }
  package.supports_streaming = flag_or(reader, format::kStreamingKey, false);
  package.supports_translate = flag_or(reader, format::kTranslateKey, false);
  package.supports_language_detect = flag_or(reader, format::kLanguageDetectKey, false);
  auto options = decoder_options(reader);
  if (!options) return std::unexpected(options.error());
  package.decoder_options = std::move(*options);
  for (const auto& packed : format::kPackedFiles)
    if (reader.find_tensor(packed.tensor) == nullptr)
      return failure(TRANSCRIBE_ERR_MODEL_DATA, "the model lacks " + std::string(packed.tensor));
  return package;
}

// Written last into an unpacked folder: the SHA-256 of the model file it was
// unpacked from.
constexpr std::string_view kSourceStamp = "source.sha256";

std::string read_stamp(const fs::path& folder) {
  std::ifstream in(folder / kSourceStamp, std::ios::binary);
  std::string text;
  std::getline(in, text);
  return text;
}

// An unpacked folder is complete when it was unpacked from a model file of
// this hash and every packed file is there with the size the model file
// gives it.
bool unpacked_complete(const gguf::Reader& reader, const fs::path& folder, const std::string& hash) {
  if (read_stamp(folder) != hash) return false;
  std::error_code ec;
  for (const auto& packed : format::kPackedFiles) {
    const auto* tensor = reader.find_tensor(packed.tensor);
    auto size = fs::file_size(folder / packed.unpacked, ec);
    if (ec || tensor == nullptr || size != tensor->size) return false;
  }
  return true;
}

Outcome<void> unpack_into(const gguf::Reader& reader, const fs::path& folder, const std::string& hash) {
  std::error_code ec;
  fs::create_directories(folder / format::kAcousticModelDir, ec);
  if (ec) return failure(TRANSCRIBE_ERR_BACKEND, folder.string() + ": " + ec.message());
  for (const auto& packed : format::kPackedFiles) {
    auto copied = reader.copy_tensor(*reader.find_tensor(packed.tensor), folder / packed.unpacked);
    if (!copied) return failure(TRANSCRIBE_ERR_BACKEND, copied.error().message);
  }
  std::ofstream stamp(folder / kSourceStamp, std::ios::binary | std::ios::trunc);
  stamp << hash << '\n';
  stamp.close();
  if (!stamp) return failure(TRANSCRIBE_ERR_BACKEND, (folder / kSourceStamp).string() + ": cannot write");
  return {};
}

// Unpacks into a private folder first and renames it into place, so readers
// never see a half-written folder and two processes may unpack at once.
Outcome<fs::path> ensure_unpacked(const gguf::Reader& reader, const fs::path& root, const std::string& hash) {
  auto folder = root / hash;
  if (unpacked_complete(reader, folder, hash)) return folder;
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return failure(TRANSCRIBE_ERR_BACKEND, root.string() + ": " + ec.message());
  ::chmod(root.c_str(), 0700);
  std::string pattern = (root / (hash + ".XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return failure(TRANSCRIBE_ERR_BACKEND, "cannot create a folder below " + root.string());
  fs::path staging(pattern);
  if (auto unpacked = unpack_into(reader, staging, hash); !unpacked) {
    fs::remove_all(staging, ec);
    return std::unexpected(unpacked.error());
  }
  if (fs::exists(folder, ec) && !unpacked_complete(reader, folder, hash)) {
    auto stale = fs::path(pattern + ".stale");
    fs::rename(folder, stale, ec);
    fs::remove_all(stale, ec);
  }
  fs::rename(staging, folder, ec);
  if (ec) fs::remove_all(staging, ec);  // another process put a complete folder there first
  if (!unpacked_complete(reader, folder, hash))
    return failure(TRANSCRIBE_ERR_BACKEND, "cannot unpack the model into " + folder.string());
  return folder;
}

// The SHA-256 of the model file, which must be the one recorded beside it:
// the back end reads damaged model data without checks and may end the
// process over it. A file without a usable record (one the user put there by
// hand) is used as it is.
Outcome<std::string> checked_hash(const fs::path& file) {
  auto hash = model_checksum::sha256_file(file);
  if (!hash) return failure(TRANSCRIBE_ERR_INVALID_MODEL_FILE, hash.error().message);
  auto recorded = model_checksum::read_recorded_checksum(file);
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

fs::path default_cache_root() {
  if (const char* dir = std::getenv("TRANSCRIBE_CACHE_DIR"); dir && *dir) return dir;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) return fs::path(xdg) / "parlavo" / "transcribe";
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".cache" / "parlavo" / "transcribe";
  return fs::temp_directory_path() / ("parlavo-transcribe-" + std::to_string(::getuid()));
}

Outcome<ModelPackage> open_package(const fs::path& file, const fs::path& cache_root) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return failure(TRANSCRIBE_ERR_FILE_NOT_FOUND, "no model file at " + file.string());
  auto hash = checked_hash(file);
  if (!hash) return std::unexpected(hash.error());
  auto reader = gguf::Reader::open(file);
  if (!reader) return failure(TRANSCRIBE_ERR_INVALID_MODEL_FILE, reader.error().message);
  auto arch = text_or(*reader, format::kArchitectureKey, "");
  if (arch != format::kArchitecture) return failure(TRANSCRIBE_ERR_UNSUPPORTED_ARCH, "architecture '" + arch + "' is not supported");
  auto package = describe(*reader);
  if (!package) return package;
  package->sha256 = *hash;
  auto folder = ensure_unpacked(*reader, cache_root, *hash);
  if (!folder) return std::unexpected(folder.error());
  package->unpacked = *folder;
  return package;
}

}  // namespace parlavo::transcribe_engine
